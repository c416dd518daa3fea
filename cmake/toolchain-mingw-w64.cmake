# SPDX-License-Identifier: MIT
# toolchain-mingw-w64.cmake -- cross-builds for 64-bit Windows with Debian's
# mingw-w64 (posix threads), against the libraries that
# tools/windows/build-deps.sh builds into PLUVIOTA_WINDOWS_DEPS/prefix.
# Programs built here run under Wine through tools/windows/wine-run.sh, so
# CTest runs the Windows unit tests on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLUVIOTA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLUVIOTA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLUVIOTA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PLUVIOTA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${PLUVIOTA_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PLUVIOTA_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The folder build-deps.sh fills: prefix/ holds the libraries, wine/ the
# private Wine prefix the tests run in.
if(NOT PLUVIOTA_WINDOWS_DEPS)
  if(DEFINED ENV{PLUVIOTA_WINDOWS_DEPS})
    set(PLUVIOTA_WINDOWS_DEPS "$ENV{PLUVIOTA_WINDOWS_DEPS}")
  else()
    get_filename_component(PLUVIOTA_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
  endif()
endif()
set(PLUVIOTA_WINDOWS_DEPS "${PLUVIOTA_WINDOWS_DEPS}" CACHE PATH "Folder of the cross-built libraries (tools/windows/build-deps.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PLUVIOTA_WINDOWS_DEPS)
set(PLUVIOTA_WINDOWS_PREFIX "${PLUVIOTA_WINDOWS_DEPS}/prefix")

# Headers and libraries come from the deps prefix and the mingw-w64 sysroot
# only, never from the build machine; programs (nasm, pkg-config) from it.
set(CMAKE_FIND_ROOT_PATH "${PLUVIOTA_WINDOWS_PREFIX}" /usr/${PLUVIOTA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(PREPEND CMAKE_PREFIX_PATH "${PLUVIOTA_WINDOWS_PREFIX}")

# pkg-config sees the deps prefix alone: the .pc files there carry absolute
# paths, so no sysroot is set.
set(ENV{PKG_CONFIG_LIBDIR} "${PLUVIOTA_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# The C and C++ runtimes of the compiler go into each program: the zip then
# needs no libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll (the
# posix-threads compiler's std::thread and std::mutex sit on winpthreads).
# -static makes every library the compiler adds itself static; the DLLs of
# the deps prefix still link through their import libraries, which CMake
# names by full path. (Linking winpthreads with --whole-archive instead
# would bring its version resource along and clash with the program's.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, in the private prefix, with the DLLs of the
# deps prefix on Wine's search path.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../tools/windows/wine-run.sh;--deps;${PLUVIOTA_WINDOWS_DEPS}")

# GoogleTest cross-built by build-deps.sh.
set(GTest_DIR "${PLUVIOTA_WINDOWS_PREFIX}/lib/cmake/GTest" CACHE PATH "")
