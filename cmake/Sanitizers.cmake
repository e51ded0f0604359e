# Instrumentation of the sanitizer and fuzzing builds. The system's own code (tessivo_core and
# everything that links it) carries the sanitizer; JUCE's modules are compiled plainly with -O2,
# but for the ones whose code takes part in what the sanitizer checks:
#   address:  none. AddressSanitizer replaces malloc, operator new and the C string functions for
#             the whole program, so JUCE's allocations and copies are checked where the system's
#             code hands them its memory; UndefinedBehaviorSanitizer checks the system's code.
#   thread:   the modules that synchronise threads or that the system's threads share data
#             through: juce_core (threads, locks, events, atomics, the thread pool),
#             juce_events (the message queue, timers, asynchronous calls), juce_data_structures,
#             juce_audio_basics, juce_audio_formats (readers on background threads) and juce_dsp
#             (transforms on the analysis threads). A thread's end or a hand-over done inside a
#             plain module would be invisible to ThreadSanitizer and show up as a false race.
#             Graphics, the windowing code, the plug-in wrappers and hosting, audio devices and
#             cryptography run on the message thread only.
#   fuzzing:  juce_core and juce_data_structures, whose XML, binary-XML, stream and value-tree
#             readers parse the fuzzed bytes: the fuzzer needs their coverage and the address
#             sanitizer their reads.
# The build type's flags hold for the instrumented code (scripts/sanitize.sh passes -O1 -g1):
# JUCE's recommended flags would otherwise append -O3 after them.

set(TESSIVO_JUCE_INSTRUMENTED_MODULES "")
if(TESSIVO_BUILD_FUZZ)
    set(tessivo_instrumentation -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
    set(tessivo_instrumentation_link -fsanitize=address)
    set(TESSIVO_JUCE_INSTRUMENTED_MODULES juce_core juce_data_structures)
elseif(TESSIVO_SANITIZE STREQUAL "address")
    # Undefined behaviour stops the test with its report.
    set(tessivo_instrumentation -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    set(tessivo_instrumentation_link -fsanitize=address,undefined)
elseif(TESSIVO_SANITIZE STREQUAL "thread")
    set(tessivo_instrumentation -fsanitize=thread -fno-omit-frame-pointer)
    set(tessivo_instrumentation_link -fsanitize=thread)
    set(TESSIVO_JUCE_INSTRUMENTED_MODULES juce_core juce_events juce_data_structures juce_audio_basics
                                          juce_audio_formats juce_dsp)
endif()

add_library(tessivo_instrumentation INTERFACE)
if(tessivo_instrumentation)
    target_compile_options(tessivo_instrumentation INTERFACE ${tessivo_instrumentation})
    # Every program and plug-in made from here on links the sanitizer's run-time, whether its
    # sanitized code comes to it directly or through a static library.
    add_link_options(${tessivo_instrumentation_link})
    set_property(TARGET juce_recommended_config_flags PROPERTY INTERFACE_COMPILE_OPTIONS "")

    foreach(library juce_shared juce_shared_hosting)
        if(TARGET ${library})
            target_compile_options(${library} PRIVATE -O2 -g0)
        endif()
    endforeach()
    foreach(module ${TESSIVO_JUCE_INSTRUMENTED_MODULES})
        get_target_property(module_sources juce::${module} INTERFACE_SOURCES)
        list(FILTER module_sources INCLUDE REGEX "\\.(cpp|c|mm)$")
        set_property(SOURCE ${module_sources} APPEND PROPERTY COMPILE_OPTIONS ${tessivo_instrumentation})
    endforeach()
endif()
