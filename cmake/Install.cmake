# Install.cmake -- the program, its assets, and what a desktop needs to list it.
install(TARGETS pluviota RUNTIME DESTINATION ${PLUVIOTA_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/素材 DESTINATION ${PLUVIOTA_INSTALL_DATADIR})
install(FILES data/io.github.pluviota.Pluviota.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/io.github.pluviota.Pluviota.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/icons/pluviota.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
        RENAME io.github.pluviota.Pluviota.png)
