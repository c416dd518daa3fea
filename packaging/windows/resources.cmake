# SPDX-License-Identifier: MIT
# resources.cmake -- Windows resources of a program: the bucket icon as
# icon 101 (the window takes it from the program, Explorer shows it), a
# version resource from the project version, and the manifest (DPI
# awareness, UTF-8 code page, Windows 10 and 11). Include it once from the
# top-level CMakeLists.txt of a Windows build, then call
#   pluviota_windows_resources(TARGET "Description shown by Explorer")
# for each program.
enable_language(RC)
# The system's Python first, which tools/windows/install-deps.sh gives the
# Pillow that make_icon.py reads the picture with; another one on the path
# (a virtual environment's) may have none.
if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(PLUVIOTA_WINDOWS_PACKAGING ${CMAKE_CURRENT_LIST_DIR})
set(PLUVIOTA_ICON_FILE ${CMAKE_BINARY_DIR}/windows/pluviota.ico)
get_filename_component(_pluviota_repo ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
add_custom_command(
  OUTPUT ${PLUVIOTA_ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows
  COMMAND Python3::Interpreter ${_pluviota_repo}/tools/windows/make_icon.py
          ${_pluviota_repo}/data/icons/pluviota.png ${PLUVIOTA_ICON_FILE}
  DEPENDS ${_pluviota_repo}/tools/windows/make_icon.py ${_pluviota_repo}/data/icons/pluviota.png
  COMMENT "Windows icon from data/icons/pluviota.png"
  VERBATIM)
add_custom_target(pluviota_windows_icon DEPENDS ${PLUVIOTA_ICON_FILE})

function(pluviota_windows_resources target description)
  set(PLUVIOTA_INTERNAL_NAME ${target})
  set(PLUVIOTA_FILE_DESCRIPTION "${description}")
  set(base ${CMAKE_BINARY_DIR}/windows/${target})
  set(PLUVIOTA_MANIFEST_FILE ${base}.manifest)
  configure_file(${PLUVIOTA_WINDOWS_PACKAGING}/pluviota.manifest.in ${base}.manifest @ONLY)
  configure_file(${PLUVIOTA_WINDOWS_PACKAGING}/pluviota.rc.in ${base}.rc @ONLY)
  target_sources(${target} PRIVATE ${base}.rc)
  set_source_files_properties(${base}.rc PROPERTIES OBJECT_DEPENDS "${PLUVIOTA_ICON_FILE};${base}.manifest")
  add_dependencies(${target} pluviota_windows_icon)
endfunction()
