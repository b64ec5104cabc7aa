# Install rules and the Debian package. Everything lands in the GNU folders of the prefix:
# the window, the console front end and the tools side by side in bin/ (the converter finds
# its tools beside itself when there is no "convert/" folder, so any prefix works), the
# desktop entry, the icon, the MIME types of .voq and .jov, the man pages and the bash
# completion of sondrel-cli.
include(GNUInstallDirs)

set(SONDREL_INSTALL_PROGRAMS)
foreach(program sondrel sondrel-cli wav2jov voq2jov wav2voq voq2wav jov2voq)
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

# Man pages carry the project's version.
foreach(program ${SONDREL_INSTALL_PROGRAMS})
  set(VERSION ${PROJECT_VERSION})
  configure_file(${data}/man/${program}.1 ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The library: libsondrel.so.1 (component libsondrel1); its header, the development link,
# sondrel.pc and the CMake package (component libsondrel-dev); the Python module over it.
if(TARGET sondrel_shared)
  install(TARGETS sondrel_shared EXPORT SondrelTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libsondrel1 NAMELINK_COMPONENT libsondrel-dev)
  install(FILES ${CMAKE_SOURCE_DIR}/lib/include/sondrel/sondrel.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sondrel COMPONENT libsondrel-dev)
  # The .pc file finds the prefix from its own place, so a staged or moved install works too.
  file(RELATIVE_PATH SONDREL_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" SONDREL_PC_UP "${SONDREL_PC_UP}")
  configure_file(${CMAKE_SOURCE_DIR}/lib/sondrel.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/sondrel.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/sondrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT libsondrel-dev)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Sondrel)
  install(EXPORT SondrelTargets NAMESPACE Sondrel:: FILE SondrelTargets.cmake DESTINATION ${cmake_dir}
          COMPONENT libsondrel-dev)
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/lib/SondrelConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/cmake-package/SondrelConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake-package/SondrelConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/cmake-package/SondrelConfig.cmake
                ${CMAKE_BINARY_DIR}/cmake-package/SondrelConfigVersion.cmake
          DESTINATION ${cmake_dir} COMPONENT libsondrel-dev)
  # Debian's python3 looks into lib/python3/dist-packages of /usr; the module loads the library
  # from its own place first.
  set(python_dir ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages/sondrel)
  file(RELATIVE_PATH SONDREL_PY_LIBRARY /root/${python_dir}
       /root/${CMAKE_INSTALL_LIBDIR}/libsondrel.so.${SONDREL_LIB_SOVERSION})
  configure_file(${CMAKE_SOURCE_DIR}/lib/python/sondrel.py.in ${CMAKE_BINARY_DIR}/python-install/__init__.py @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/python-install/__init__.py DESTINATION ${python_dir} COMPONENT libsondrel1)
endif()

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
