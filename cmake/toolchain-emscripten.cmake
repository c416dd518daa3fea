# SPDX-License-Identifier: MIT
# toolchain-emscripten.cmake -- the game for WebAssembly, with Debian's
# emscripten, against the libraries that tools/web/build-deps.sh built.
#
#   cmake -S . -B build/web -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-emscripten.cmake \
#         -DPLUVIOTA_WEB_PREFIX=build/web-deps/prefix
#
# Plain cmake will do (no emcmake): what emcmake would add is here, in the
# forms that work with Node.js 20.
set(PLUVIOTA_WEB_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/web-deps/prefix"
    CACHE PATH "Where tools/web/build-deps.sh installed the libraries")
get_filename_component(PLUVIOTA_WEB_PREFIX "${PLUVIOTA_WEB_PREFIX}" ABSOLUTE)

# CMake runs test programs under Node.js. emcmake's threads flag is refused
# by Node.js 20, and Node's own fetch would be taken for the browser's and
# asked for the wasm file by its path.
find_program(PLUVIOTA_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PLUVIOTA_NODE};--no-experimental-fetch"
    CACHE FILEPATH "Runs WebAssembly test programs")

include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Debian's emscripten runs its JavaScript optimiser with the machine's
# Node.js, which finds Debian's node modules only through NODE_PATH; that is
# needed when linking, in the build as much as in the configure step.
set(ENV{NODE_PATH} "/usr/share/nodejs")
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)

# Libraries and pkg-config files from the prefix only, never the machine's.
list(APPEND CMAKE_FIND_ROOT_PATH "${PLUVIOTA_WEB_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${PLUVIOTA_WEB_PREFIX}")
set(ENV{PKG_CONFIG_LIBDIR} "${PLUVIOTA_WEB_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
