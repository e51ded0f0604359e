# The four Geist typefaces of the skin (OFL-1.1), fetched with npm into the build
# folder once and compiled into the binaries. The downloaded package is kept in the
# build folder, so later configures work offline.
set(TESSIVO_GEIST_VERSION 1.10.0)
set(TESSIVO_GEIST_DIR ${CMAKE_BINARY_DIR}/geist-${TESSIVO_GEIST_VERSION})
set(TESSIVO_GEIST_TARBALL ${TESSIVO_GEIST_DIR}/geist-${TESSIVO_GEIST_VERSION}.tgz)
set(TESSIVO_GEIST_FILES
    package/dist/fonts/geist-sans/Geist-Regular.ttf
    package/dist/fonts/geist-sans/Geist-Medium.ttf
    package/dist/fonts/geist-sans/Geist-SemiBold.ttf
    package/dist/fonts/geist-mono/GeistMono-Regular.ttf
    package/LICENSE.txt)

file(MAKE_DIRECTORY ${TESSIVO_GEIST_DIR})
if(NOT EXISTS ${TESSIVO_GEIST_TARBALL})
    find_program(TESSIVO_NPM npm)
    if(NOT TESSIVO_NPM)
        message(FATAL_ERROR "The Geist fonts are fetched with npm, which was not found. "
                            "Run scripts/setup.sh (it installs Node.js and npm) and configure again.")
    endif()
    message(STATUS "Fetching the Geist fonts ${TESSIVO_GEIST_VERSION} with npm")
    execute_process(COMMAND ${TESSIVO_NPM} pack geist@${TESSIVO_GEIST_VERSION} --silent
                    WORKING_DIRECTORY ${TESSIVO_GEIST_DIR}
                    RESULT_VARIABLE geist_result
                    OUTPUT_VARIABLE geist_output
                    ERROR_VARIABLE geist_error)
    if(NOT geist_result EQUAL 0 OR NOT EXISTS ${TESSIVO_GEIST_TARBALL})
        file(REMOVE ${TESSIVO_GEIST_TARBALL})
        message(FATAL_ERROR "npm could not fetch geist@${TESSIVO_GEIST_VERSION} (${geist_result}): ${geist_error}")
    endif()
endif()

set(TESSIVO_GEIST_SOURCES)
set(geist_missing FALSE)
foreach(f ${TESSIVO_GEIST_FILES})
    if(NOT EXISTS ${TESSIVO_GEIST_DIR}/${f})
        set(geist_missing TRUE)
    endif()
    list(APPEND TESSIVO_GEIST_SOURCES ${TESSIVO_GEIST_DIR}/${f})
endforeach()
if(geist_missing)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${TESSIVO_GEIST_TARBALL} ${TESSIVO_GEIST_FILES}
                    WORKING_DIRECTORY ${TESSIVO_GEIST_DIR}
                    RESULT_VARIABLE geist_result)
    foreach(f ${TESSIVO_GEIST_SOURCES})
        if(NOT geist_result EQUAL 0 OR NOT EXISTS ${f})
            file(REMOVE ${TESSIVO_GEIST_TARBALL})
            message(FATAL_ERROR "The Geist package did not hold ${f}; the download was removed, configure again.")
        endif()
    endforeach()
endif()

juce_add_binary_data(tessivo_fonts
    HEADER_NAME SkinFontData.h
    NAMESPACE SkinFontData
    SOURCES ${TESSIVO_GEIST_SOURCES})
set_target_properties(tessivo_fonts PROPERTIES POSITION_INDEPENDENT_CODE ON)
