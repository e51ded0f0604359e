# The skin's bitmaps are drawn by our own program (tools/skin/SkinArtwork.cpp) at build
# time and embedded with the vector icons of assets/icons, so the artwork is reproducible
# from the repository alone.
add_executable(tessivo-skin ${CMAKE_SOURCE_DIR}/tools/skin/SkinArtwork.cpp)
target_link_libraries(tessivo-skin PRIVATE juce_shared)

set(TESSIVO_SKIN_DIR ${CMAKE_BINARY_DIR}/skin)
set(TESSIVO_SKIN_BITMAPS knob_face button_sprite logo_mark panel_card switch_indicator tick_indicator
    led_indicator power_indicator button_cap keybed_frame gauge piano_key note_dot listen_button tempo_pill)
set(TESSIVO_SKIN_PNGS)
foreach(name ${TESSIVO_SKIN_BITMAPS})
    list(APPEND TESSIVO_SKIN_PNGS ${TESSIVO_SKIN_DIR}/${name}_dark.png ${TESSIVO_SKIN_DIR}/${name}_light.png)
endforeach()
# juce_add_binary_data wants its sources to exist when the project is configured: empty
# stand-ins are put in their place, and the drawing step (newer than them) replaces them.
file(MAKE_DIRECTORY ${TESSIVO_SKIN_DIR})
foreach(png ${TESSIVO_SKIN_PNGS})
    if(NOT EXISTS ${png})
        file(TOUCH ${png})
    endif()
endforeach()
file(GLOB TESSIVO_SKIN_ICONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/icons/*.svg)
juce_add_binary_data(tessivo_skin
    HEADER_NAME SkinImageData.h
    NAMESPACE SkinImageData
    SOURCES ${TESSIVO_SKIN_PNGS} ${TESSIVO_SKIN_ICONS})
set_target_properties(tessivo_skin PROPERTIES POSITION_INDEPENDENT_CODE ON)

# JUCE's embedding step watches only its list of input files, so the drawing step rewrites
# that list after drawing: a changed drawing program re-draws and re-embeds in one build.
set(TESSIVO_SKIN_LIST ${CMAKE_BINARY_DIR}/juce_binarydata_tessivo_skin/JuceLibraryCode/input_file_list)
configure_file(${TESSIVO_SKIN_LIST} ${TESSIVO_SKIN_DIR}/input_file_list.saved COPYONLY)
add_custom_command(OUTPUT ${TESSIVO_SKIN_PNGS} ${TESSIVO_SKIN_LIST}
    COMMAND tessivo-skin ${TESSIVO_SKIN_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${TESSIVO_SKIN_DIR}/input_file_list.saved ${TESSIVO_SKIN_LIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${TESSIVO_SKIN_LIST}
    DEPENDS tessivo-skin ${CMAKE_SOURCE_DIR}/tools/skin/SkinArtwork.cpp ${TESSIVO_SKIN_ICONS}
    COMMENT "Drawing the skin's bitmaps"
    VERBATIM)
