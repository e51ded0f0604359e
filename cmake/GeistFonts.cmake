# The four Geist typefaces of the skin (OFL-1.1), fetched with npm once and compiled into the
# binaries. The package and npm's own cache live in one folder of the project (.cache/, not
# tracked) that every build folder reuses, so a fresh build folder neither downloads again
# nor needs the user's npm cache, and later configures work offline.
set(TESSIVO_GEIST_VERSION 1.10.0)
set(TESSIVO_FETCH_CACHE ${CMAKE_SOURCE_DIR}/.cache CACHE PATH "Where fetched packages are kept for every build folder")
set(TESSIVO_GEIST_DIR ${TESSIVO_FETCH_CACHE}/geist-${TESSIVO_GEIST_VERSION})
set(TESSIVO_GEIST_TARBALL ${TESSIVO_GEIST_DIR}/geist-${TESSIVO_GEIST_VERSION}.tgz)
set(TESSIVO_GEIST_FILES
    package/dist/fonts/geist-sans/Geist-Regular.ttf
    package/dist/fonts/geist-sans/Geist-Medium.ttf
    package/dist/fonts/geist-sans/Geist-SemiBold.ttf
    package/dist/fonts/geist-mono/GeistMono-Regular.ttf
    package/LICENSE.txt)

file(MAKE_DIRECTORY ${TESSIVO_GEIST_DIR})
# Build folders configured at the same time take turns.
file(LOCK ${TESSIVO_GEIST_DIR}/.lock GUARD FILE TIMEOUT 600)
if(NOT EXISTS ${TESSIVO_GEIST_TARBALL})
    find_program(TESSIVO_NPM npm)
    if(NOT TESSIVO_NPM)
        message(FATAL_ERROR "The Geist fonts are fetched with npm, which was not found. "
                            "Run scripts/setup.sh (it installs Node.js and npm) and configure again.")
    endif()
    message(STATUS "Fetching the Geist fonts ${TESSIVO_GEIST_VERSION} with npm into ${TESSIVO_GEIST_DIR}")
    execute_process(COMMAND ${TESSIVO_NPM} pack geist@${TESSIVO_GEIST_VERSION}
                            --cache ${TESSIVO_FETCH_CACHE}/npm --loglevel=error --no-fund --no-audit
                    WORKING_DIRECTORY ${TESSIVO_GEIST_DIR}
                    RESULT_VARIABLE geist_result
                    OUTPUT_VARIABLE geist_output
                    ERROR_VARIABLE geist_error)
    if(NOT geist_result EQUAL 0 OR NOT EXISTS ${TESSIVO_GEIST_TARBALL})
        file(REMOVE ${TESSIVO_GEIST_TARBALL})
        string(STRIP "${geist_error}\n${geist_output}" geist_reason)
        message(FATAL_ERROR "npm could not fetch geist@${TESSIVO_GEIST_VERSION} (exit ${geist_result}). npm said:\n"
                            "${geist_reason}")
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
            file(LOCK ${TESSIVO_GEIST_DIR}/.lock RELEASE)
            message(FATAL_ERROR "The Geist package did not hold ${f}; the download was removed, configure again.")
        endif()
    endforeach()
endif()

file(LOCK ${TESSIVO_GEIST_DIR}/.lock RELEASE)

juce_add_binary_data(tessivo_fonts
    HEADER_NAME SkinFontData.h
    NAMESPACE SkinFontData
    SOURCES ${TESSIVO_GEIST_SOURCES})
set_target_properties(tessivo_fonts PROPERTIES POSITION_INDEPENDENT_CODE ON)
