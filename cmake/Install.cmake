# Install rules and the Debian package. Everything lands in the GNU folders of the prefix:
# the window, the console front end and the tools side by side in bin/ (the converter finds
# its tools beside itself when there is no "convert/" folder, so any prefix works), the
# desktop entry, the icon, the MIME types of .voq and .jov, the man pages and the bash
# completion of sondrel-cli and sondrel-play.
include(GNUInstallDirs)

set(SONDREL_INSTALL_PROGRAMS)
foreach(program sondrel sondrel-cli sondrel-play wav2jov voq2jov wav2voq voq2wav jov2voq)
  if(TARGET ${program})
    list(APPEND SONDREL_INSTALL_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${SONDREL_INSTALL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(data ${CMAKE_SOURCE_DIR}/data)
if(TARGET sondrel)
  install(FILES ${data}/sondrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${data}/sondrel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(FILES ${data}/sondrel-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME sondrel.xml)
if(TARGET sondrel-cli)
  install(FILES ${data}/sondrel-cli.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME sondrel-cli)
endif()
if(TARGET sondrel-play)
  install(FILES ${data}/sondrel-play.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME sondrel-play)
endif()

# Man pages carry the project's version.
foreach(program ${SONDREL_INSTALL_PROGRAMS})
  set(VERSION ${PROJECT_VERSION})
  configure_file(${data}/man/${program}.1 ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# cpack -G DEB: Depends computed from the shared libraries the programs link.
set(CPACK_PACKAGE_NAME sondrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch audio converter for WAVE, MP3, VOQ streams and JOV containers")
set(CPACK_PACKAGE_CONTACT "Sondrel developers <sondrel@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
