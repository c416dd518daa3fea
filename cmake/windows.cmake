# SPDX-License-Identifier: MIT
# windows.cmake -- what the Windows build (cmake/toolchain-mingw-w64.cmake)
# does differently, included by the top-level CMakeLists.txt:
#
#   PkgConfig::SDL2  the headers and import libraries of SDL2, SDL2_image,
#                    SDL2_mixer and SDL2_ttf, by full path, without the
#                    libraries' own link flags (-mwindows, SDL2main), which
#                    would make every program, tests included, a window
#                    program with SDL's main.
#   PkgConfig::CURL  the static libcurl (tools/windows/recipes/curl.sh) with
#                    CURL_STATICLIB and the system libraries it calls.
#   pluviota_windows_program(TARGET WINDOW|CONSOLE "Description")
#                    a program of the zip: SDL's main (it passes the command
#                    line on in UTF-8, whatever the code page), the window or
#                    console subsystem, the icon, the version resource and
#                    the manifest.
#   ipag.ttf         copied beside the programs of the build folder, where
#                    the game looks for its font on Windows.
pkg_check_modules(SDL2 REQUIRED sdl2 SDL2_image SDL2_mixer SDL2_ttf)

foreach(_name SDL2_image SDL2_mixer SDL2_ttf SDL2 SDL2main)
  find_library(PLUVIOTA_LIB_${_name} NAMES ${_name} HINTS ${SDL2_LIBRARY_DIRS} REQUIRED)
endforeach()
# The linker lays out a program's import tables in the order of the import
# libraries' paths (its script sorts them by file name), so a library folder
# named by its absolute path puts SDL's DLLs before or after the system's
# depending on where the libraries and the clone are (/root/... or
# /work/... against /usr/...), and the same commit gives other bytes
# elsewhere. Named from the program's build folder instead ("../..."), they
# always come first.
if(CMAKE_VERSION VERSION_LESS 3.24)
  message(FATAL_ERROR "The Windows build needs CMake 3.24 or later (relative library paths)")
endif()
get_filename_component(_pluviota_sdl_libdir ${PLUVIOTA_LIB_SDL2} DIRECTORY)
set(PLUVIOTA_SDL_LINK_DIR "-L$<PATH:RELATIVE_PATH,${_pluviota_sdl_libdir},$<TARGET_PROPERTY:BINARY_DIR>>")
foreach(_name SDL2_image SDL2_mixer SDL2_ttf SDL2 SDL2main)
  get_filename_component(_file ${PLUVIOTA_LIB_${_name}} NAME)
  set(PLUVIOTA_LINK_${_name} "-l:${_file}")
endforeach()
add_library(PkgConfig::SDL2 INTERFACE IMPORTED)
set_target_properties(PkgConfig::SDL2 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${SDL2_INCLUDE_DIRS}"
  INTERFACE_LINK_LIBRARIES
    "${PLUVIOTA_SDL_LINK_DIR};${PLUVIOTA_LINK_SDL2_image};${PLUVIOTA_LINK_SDL2_mixer};${PLUVIOTA_LINK_SDL2_ttf};${PLUVIOTA_LINK_SDL2}")

# libcurl is static: named like SDL's libraries, from the program's build
# folder, and followed by the system libraries its libcurl.pc lists
# (Winsock, Schannel's crypt32, bcrypt ...).
pkg_check_modules(CURL REQUIRED libcurl)
find_library(PLUVIOTA_LIB_CURL NAMES curl HINTS ${CURL_LIBRARY_DIRS} REQUIRED)
get_filename_component(_pluviota_curl_libdir ${PLUVIOTA_LIB_CURL} DIRECTORY)
get_filename_component(_pluviota_curl_file ${PLUVIOTA_LIB_CURL} NAME)
if(NOT _pluviota_curl_libdir STREQUAL _pluviota_sdl_libdir OR NOT _pluviota_curl_file STREQUAL "libcurl.a")
  message(FATAL_ERROR "The static libcurl.a beside SDL's libraries was expected, not ${PLUVIOTA_LIB_CURL}")
endif()
set(_pluviota_curl_system ${CURL_LIBRARIES})
list(REMOVE_ITEM _pluviota_curl_system curl)
add_library(PkgConfig::CURL INTERFACE IMPORTED)
set_target_properties(PkgConfig::CURL PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CURL_INCLUDE_DIRS}"
  INTERFACE_COMPILE_OPTIONS "${CURL_CFLAGS_OTHER}"
  INTERFACE_LINK_LIBRARIES "${PLUVIOTA_SDL_LINK_DIR};-l:libcurl.a;${_pluviota_curl_system}")

include(${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/resources.cmake)

function(pluviota_windows_program target kind description)
  # SDL_main.h renames main to SDL_main; SDL2main's own main calls it.
  target_compile_options(${target} PRIVATE "SHELL:-include SDL_main.h")
  target_include_directories(${target} PRIVATE ${SDL2_INCLUDE_DIRS})
  # mingw32 first: its start-up code asks for the WinMain that SDL2main gives.
  target_link_libraries(${target} PRIVATE mingw32 ${PLUVIOTA_SDL_LINK_DIR} ${PLUVIOTA_LINK_SDL2main} ${PLUVIOTA_LINK_SDL2})
  if(kind STREQUAL "WINDOW")
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  pluviota_windows_resources(${target} "${description}")
endfunction()

set(PLUVIOTA_FONT_FILE /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf CACHE FILEPATH
    "IPAGothic, shipped beside the program (package fonts-ipafont-gothic)")
if(EXISTS ${PLUVIOTA_FONT_FILE})
  foreach(_dir ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/tests/windows)
    configure_file(${PLUVIOTA_FONT_FILE} ${_dir}/ipag.ttf COPYONLY)
  endforeach()
endif()
