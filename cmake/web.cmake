# SPDX-License-Identifier: MIT
# web.cmake -- what the browser build (cmake/toolchain-emscripten.cmake) does
# differently, included by the top-level CMakeLists.txt:
#
#   PkgConfig::SDL2  SDL2, SDL2_image, SDL2_mixer, SDL2_ttf and the decoders
#                    under them, as tools/web/build-deps.sh built them, by
#                    full path: emcc takes -lSDL2 and the like for its own
#                    ports, which it would download.
#   PkgConfig::ZLIB  the same build's zlib, by itself.
#   PLUVIOTA_WEB_LINK_COMMON
#                    the link options of every program of the browser build
#                    (the page's in src/web, the replay driver for Node.js in
#                    src/replay, the decoder check in tests/web).
set(PLUVIOTA_WEB_FONT "${PLUVIOTA_WEB_PREFIX}/../font/pluviota-gothic.ttf"
    CACHE FILEPATH "The browser build's font (tools/web/make_font.py)")
get_filename_component(PLUVIOTA_WEB_FONT "${PLUVIOTA_WEB_FONT}" ABSOLUTE)

# The game's own copies (rows of pixels, above all) as WebAssembly's
# memory.copy: without it each copy of 512 bytes or more leaves the wasm
# for a JavaScript call. Every browser that runs the page has it.
add_compile_options(-mbulk-memory)
add_link_options(-mbulk-memory)

set(_pluviota_web_libs)
# In link order: each library before the ones it uses.
foreach(_name SDL2_ttf freetype SDL2_mixer mpg123 SDL2_image png16 jpeg z SDL2)
  find_library(PLUVIOTA_WEB_LIB_${_name} NAMES lib${_name}.a PATHS "${PLUVIOTA_WEB_PREFIX}/lib" NO_DEFAULT_PATH
               REQUIRED)
  list(APPEND _pluviota_web_libs "${PLUVIOTA_WEB_LIB_${_name}}")
endforeach()
add_library(PkgConfig::SDL2 INTERFACE IMPORTED)
set_target_properties(PkgConfig::SDL2 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${PLUVIOTA_WEB_PREFIX}/include;${PLUVIOTA_WEB_PREFIX}/include/SDL2"
  INTERFACE_LINK_LIBRARIES "${_pluviota_web_libs}")
# zlib alone, for the game's own CRC-32 (src/records).
add_library(PkgConfig::ZLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::ZLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${PLUVIOTA_WEB_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES "${PLUVIOTA_WEB_LIB_z}")

# Link options every program of the browser build shares.
set(PLUVIOTA_WEB_LINK_COMMON
  -sALLOW_MEMORY_GROWTH=1
  # SDL's browser audio needs these JavaScript functions and does not ask
  # for them itself. They are named in a file: their '$' would not pass
  # through the build tools' quoting whole.
  "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${PROJECT_SOURCE_DIR}/cmake/web-library-funcs.txt")
