# SPDX-License-Identifier: MIT
# Install.cmake -- the program, its assets, what a desktop needs to list it,
# the manual page and the licence notices; and the records server with its
# manual page, when it is built.
#
# The program and the assets go where PLUVIOTA_INSTALL_BINDIR and
# PLUVIOTA_INSTALL_DATADIR say (games and share/games/pluviota in the Debian
# package); everything a desktop or a manual reader looks for stays in the
# usual shared folders under the prefix.
install(TARGETS pluviota RUNTIME DESTINATION ${PLUVIOTA_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/素材 DESTINATION ${PLUVIOTA_INSTALL_DATADIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/io.github.pluviota.Pluviota.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/io.github.pluviota.Pluviota.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/pluviota.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
        RENAME io.github.pluviota.Pluviota.png)
install(FILES ${PROJECT_SOURCE_DIR}/data/pluviota.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
# The server is a program for administrators, not a game: the usual bin.
# OPTIONAL: a build that made the game alone still installs the game (the
# Debian package builds the server, and fails without it).
if(PLUVIOTA_RECORDS_SERVER)
  install(TARGETS pluviota-records RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
  install(FILES ${PROJECT_SOURCE_DIR}/data/pluviota-records.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
