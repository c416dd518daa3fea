# SPDX-License-Identifier: MIT
# web.cmake -- what the browser build (cmake/toolchain-emscripten.cmake) does
# differently, included by the top-level CMakeLists.txt:
#
#   PkgConfig::SDL2  SDL2, SDL2_image, SDL2_mixer, SDL2_ttf and the decoders
#                    under them, as tools/web/build-deps.sh built them, by
#                    full path: emcc takes -lSDL2 and the like for its own
#                    ports, which it would download.
#   pluviota_web_programs()
#                    page/pluviota.js (with .wasm and .data, and the licences
#                    the page must carry), the page's game, and
#                    pluviota-replay.js, the replay driver for Node.js, with
#                    the font beside it, and sound-steps-check.js, the
#                    stepwise MP3 decoder checked against the mixer's load.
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

function(pluviota_web_programs)
  set(common
    -sALLOW_MEMORY_GROWTH=1
    # SDL's browser audio needs these JavaScript functions and does not ask
    # for them itself. They are named in a file: their '$' would not pass
    # through the build tools' quoting whole.
    "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${PROJECT_SOURCE_DIR}/cmake/web-library-funcs.txt")

  # The page's game. Where its frame loop waits for the next frame, Asyncify
  # sets the stack aside and lets the browser run. Only the functions that
  # can be on the stack then are rewritten for it (web-asyncify-only.txt:
  # the frame loop down to the backend's waits): rewritten everywhere, the
  # code is a third larger and a pass takes half as long again. Names the
  # optimiser inlines into their callers no longer exist, and that is fine;
  # a function missing from the list fails the page tests at its first wait.
  add_executable(pluviota src/web/web_main.cpp src/replay/key_script.cpp src/replay/trace.cpp)
  target_link_libraries(pluviota PRIVATE pluviota_game)
  target_link_options(pluviota PRIVATE ${common}
    -sENVIRONMENT=web -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
    -sASYNCIFY_ONLY=@${PROJECT_SOURCE_DIR}/cmake/web-asyncify-only.txt
    -sEXPORTED_RUNTIME_METHODS=FS
    "SHELL:--preload-file ${PROJECT_SOURCE_DIR}/素材@/素材"
    "SHELL:--preload-file ${PLUVIOTA_WEB_FONT}@/pluviota-gothic.ttf")
  set_property(TARGET pluviota APPEND PROPERTY LINK_DEPENDS
    "${PLUVIOTA_WEB_FONT};${PROJECT_SOURCE_DIR}/cmake/web-asyncify-only.txt")
  # The same build gives the same loader (emcc's random package id aside).
  add_custom_command(TARGET pluviota POST_BUILD
    COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/tools/web/steady_package_id.py"
            "${PROJECT_BINARY_DIR}/page/pluviota.js" "${PROJECT_BINARY_DIR}/page/pluviota.data"
    VERBATIM)
  # The page's game apart from the build's other files, as tools/web/stage_page.py takes it.
  set(page "${PROJECT_BINARY_DIR}/page")
  set_target_properties(pluviota PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${page}")
  get_filename_component(font_dir "${PLUVIOTA_WEB_FONT}" DIRECTORY)
  configure_file("${font_dir}/LICENSE-pluviota-gothic.txt" "${page}/LICENSE-pluviota-gothic.txt" COPYONLY)
  configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${page}/LICENSE.txt" COPYONLY)
  configure_file("${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md" "${page}/THIRD-PARTY-NOTICES.md" COPYONLY)

  # The replay driver under Node.js, on the machine's own files and with the
  # process's environment, with the page's silent stand-in for the audio
  # context.
  add_executable(pluviota-replay src/replay/replay_main.cpp src/replay/key_script.cpp src/replay/trace.cpp)
  target_link_libraries(pluviota-replay PRIVATE pluviota_game)
  target_link_options(pluviota-replay PRIVATE ${common}
    -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
    "SHELL:--pre-js ${PROJECT_SOURCE_DIR}/tools/web/node-audio.js"
    "SHELL:--pre-js ${PROJECT_SOURCE_DIR}/tools/web/node-env.js")
  set_property(TARGET pluviota-replay APPEND PROPERTY LINK_DEPENDS
    "${PROJECT_SOURCE_DIR}/tools/web/node-audio.js;${PROJECT_SOURCE_DIR}/tools/web/node-env.js")
  configure_file("${PLUVIOTA_WEB_FONT}" "${PROJECT_BINARY_DIR}/pluviota-gothic.ttf" COPYONLY)

  # The stepwise MP3 decoder against the mixer's own load, under Node.js
  # (make web-sound-steps-test).
  add_executable(sound-steps-check tests/web/sound_steps_check.cpp)
  target_link_libraries(sound-steps-check PRIVATE pluviota_platform PkgConfig::SDL2)
  target_include_directories(sound-steps-check PRIVATE src)
  target_link_options(sound-steps-check PRIVATE ${common}
    -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
    "SHELL:--pre-js ${PROJECT_SOURCE_DIR}/tools/web/node-audio.js")
endfunction()
