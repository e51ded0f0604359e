# Cross-builds for Windows x86-64 with Debian's mingw-w64 toolchain (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSIVO_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSIVO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSIVO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSIVO_MINGW_HOST}-windres)
set(CMAKE_AR ${TESSIVO_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TESSIVO_MINGW_HOST}-ranlib CACHE FILEPATH "")

# The libraries built by scripts/windows-deps.sh, then the toolchain's own.
if(NOT TESSIVO_WINDOWS_DEPS)
    if(DEFINED ENV{TESSIVO_WINDOWS_DEPS})
        set(TESSIVO_WINDOWS_DEPS "$ENV{TESSIVO_WINDOWS_DEPS}")
    else()
        set(TESSIVO_WINDOWS_DEPS "$ENV{HOME}/.cache/tessivo/windows-deps")
    endif()
endif()
set(CMAKE_FIND_ROOT_PATH "${TESSIVO_WINDOWS_DEPS}/prefix" /usr/${TESSIVO_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(ENV{PKG_CONFIG_LIBDIR} "${TESSIVO_WINDOWS_DEPS}/prefix/lib/pkgconfig:/usr/${TESSIVO_MINGW_HOST}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Only Windows system DLLs at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the cross-built suites under Wine.
find_program(TESSIVO_WINE NAMES wine wine64)
if(TESSIVO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${TESSIVO_WINE}")
endif()

# Debian's JUCE (its module sources and the host's prebuilt juceaide) serves both builds.
if(NOT JUCE_DIR)
    file(GLOB TESSIVO_JUCE_CONFIGS /usr/lib/*/cmake/JUCE-*)
    list(SORT TESSIVO_JUCE_CONFIGS)
    list(POP_BACK TESSIVO_JUCE_CONFIGS JUCE_DIR)
    set(JUCE_DIR "${JUCE_DIR}" CACHE PATH "")
endif()
