# JUCE 7.0.5's VST3 wrapper copies every host block into scratch buffers sized by the block
# length the host announced, so a host that then hands over a longer block (FL Studio has done
# so) has the wrapper write past them before the processor is ever called. The plug-in builds
# its VST3 entry from a copy of that one file with a small patch that cuts such blocks into
# announced-length pieces, each with its own parameter points, MIDI events and play position,
# answers calls without bus arrays with silence, and keeps the block path free of the
# channel-mapping copy (an allocation per block) and of the callback lock. It also takes a
# state's "JUCEPrivateData" trailer for one only when its stored size fits inside the block, so
# that a damaged size can never hand the processor more bytes than the host gave.
find_program(TESSIVO_PATCH patch REQUIRED)

function(tessivo_use_patched_vst3_wrapper)
    set(module "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    if(NOT EXISTS "${module}/VST3/juce_VST3_Wrapper.cpp")
        message(FATAL_ERROR "JUCE's VST3 wrapper was not found under ${module}")
    endif()
    set(out "${CMAKE_BINARY_DIR}/juce_patched_vst3")
    set(patchFile "${CMAKE_SOURCE_DIR}/cmake/patches/vst3-wrapper-long-blocks.patch")
    set(stamp "${out}/patch.stamp")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patchFile}")

    if(NOT EXISTS "${stamp}" OR "${patchFile}" IS_NEWER_THAN "${stamp}")
        file(MAKE_DIRECTORY "${out}")
        file(COPY "${module}/VST3/juce_VST3_Wrapper.cpp" DESTINATION "${out}")
        execute_process(COMMAND "${TESSIVO_PATCH}" --batch --forward --silent juce_VST3_Wrapper.cpp "${patchFile}"
                        WORKING_DIRECTORY "${out}" RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
        if(failed)
            message(FATAL_ERROR "The VST3 wrapper patch does not apply to this JUCE: ${said}")
        endif()
        # The copy lives outside the module, so its module-relative includes go through the module path.
        file(READ "${out}/juce_VST3_Wrapper.cpp" text)
        string(REPLACE "#include \"../utility/" "#include <juce_audio_plugin_client/utility/" text "${text}")
        string(REGEX REPLACE "(#include <juce_audio_plugin_client/utility/[A-Za-z_]+\\.h)\"" "\\1>" text "${text}")
        file(WRITE "${out}/juce_VST3_Wrapper.cpp" "${text}")
        file(WRITE "${out}/juce_audio_plugin_client_VST3.cpp" "#include \"juce_VST3_Wrapper.cpp\"\n")
        file(TOUCH "${stamp}")
    endif()

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$" "${out}/juce_audio_plugin_client_VST3.cpp")
    set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
