# Install.cmake -- the program, its assets, and what a desktop needs to list it.
include(GNUInstallDirs)
install(TARGETS pluviota RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/素材 DESTINATION ${CMAKE_INSTALL_DATADIR}/pluviota)
install(FILES data/io.github.pluviota.Pluviota.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/io.github.pluviota.Pluviota.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/icons/pluviota.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
        RENAME io.github.pluviota.Pluviota.png)
