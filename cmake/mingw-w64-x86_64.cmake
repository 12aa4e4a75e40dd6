# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
#   cmake -S . -B build/windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
#       -DCORVANE_WINDOWS_DEPS=<folder printed by scripts/windows-deps.sh> \
#       -DCORVANE_WINDOWS_QT=<folder printed by scripts/windows-qt.sh>
# Without CORVANE_WINDOWS_QT, give -DCORVANE_QT=OFF: everything but the window is built, linked
# statically, so the programs need no MinGW DLL next to them. With Qt, the programs use the same
# MinGW runtime DLLs as Qt's own (one C++ runtime in the process); the package ships them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(corvane_mingw x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need winpthreads.
set(CMAKE_C_COMPILER ${corvane_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${corvane_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${corvane_mingw}-windres)

foreach(prefix CORVANE_WINDOWS_DEPS CORVANE_WINDOWS_QT)
    if(NOT ${prefix} AND DEFINED ENV{${prefix}})
        set(${prefix} $ENV{${prefix}})
    endif()
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${prefix})
endforeach()
set(CORVANE_WINDOWS_DEPS "${CORVANE_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the libraries cross-built for Windows (scripts/windows-deps.sh)")
set(CORVANE_WINDOWS_QT "${CORVANE_WINDOWS_QT}" CACHE PATH
    "Prefix of Qt cross-built for Windows (scripts/windows-qt.sh); empty: no Qt")

# Only the target's libraries: nothing from the build machine's /usr may leak in.
set(CMAKE_FIND_ROOT_PATH ${CORVANE_WINDOWS_DEPS} /usr/${corvane_mingw})
if(CORVANE_WINDOWS_QT)
    list(PREPEND CMAKE_FIND_ROOT_PATH ${CORVANE_WINDOWS_QT})
    # Qt's tools (moc, rcc, uic) are the build machine's own Qt of the same version.
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${CORVANE_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Static libraries bring their own dependencies only through pkg-config's --static list.
set(PKG_CONFIG_ARGN --static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)

if(NOT CORVANE_WINDOWS_QT)
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

# Tests run under Wine (their output through a file, see run-under-wine.sh); listing a test
# program's cases happens when the tests run, not at build.
find_program(CORVANE_WINE wine)
find_program(CORVANE_BASH bash)
if(CORVANE_WINE AND CORVANE_BASH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_BASH} ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh)
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
