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

# Man pages carry the project's version, compressed as Debian's policy asks (gzip -9n: no name
# and no time stamp inside, so the same page gives the same bytes).
foreach(program ${SONDREL_INSTALL_PROGRAMS})
  set(VERSION ${PROJECT_VERSION})
  configure_file(${data}/man/${program}.1 ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
  execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/man/${program}.1
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/man/${program}.1.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# Every package's copyright and changelog in its own doc folder (share/doc/<package>).
configure_file(${data}/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/doc/changelog OUTPUT_FILE ${CMAKE_BINARY_DIR}/doc/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
function(sondrel_install_package_docs package component)
  install(FILES ${data}/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} ${component})
endfunction()
sondrel_install_package_docs(sondrel "")
# The README, which the window's about box opens: installed beside the copyright, and laid out
# the same way in the build folder, so the window finds it from bin/ in both.
configure_file(${PROJECT_SOURCE_DIR}/README.md ${SONDREL_BIN_DIR}/../share/doc/sondrel/README.md COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sondrel)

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
  # Debian's python3 looks into lib/python3/dist-packages of /usr (no multiarch folder: the module
  # is the same on every architecture); the module loads the library
  # from its own place first.
  set(python_dir lib/python3/dist-packages/sondrel)
  file(RELATIVE_PATH SONDREL_PY_LIBRARY /root/${python_dir}
       /root/${CMAKE_INSTALL_LIBDIR}/libsondrel.so.${SONDREL_LIB_SOVERSION})
  configure_file(${CMAKE_SOURCE_DIR}/lib/python/sondrel.py.in ${CMAKE_BINARY_DIR}/python-install/__init__.py @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/python-install/__init__.py DESTINATION ${python_dir}
          COMPONENT python3-sondrel)
  sondrel_install_package_docs(libsondrel1 "COMPONENT;libsondrel1")
  sondrel_install_package_docs(libsondrel-dev "COMPONENT;libsondrel-dev")
  sondrel_install_package_docs(python3-sondrel "COMPONENT;python3-sondrel")
endif()

# cpack -G DEB: Depends computed from the shared libraries the programs link.
set(CPACK_PACKAGE_NAME sondrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Sondrel developers <maintainers@users.noreply.c-seed-261960d5.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# One package per component, as Debian splits a library: sondrel (the programs, the component
# of every rule that names none), libsondrel1 (the shared library, with the shlibs file that
# gives the programs linking it their Depends), libsondrel-dev and python3-sondrel.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME sondrel)
# Each description's first line is the package's synopsis.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "batch audio converter for WAVE, MP3, VOQ streams and JOV containers
A three-step batch converter window, its console front end sondrel-cli, and
the console tools wav2jov, voq2jov, wav2voq, voq2wav and jov2voq.")
set(CPACK_DEBIAN_LIBSONDREL1_PACKAGE_NAME libsondrel1)
set(CPACK_DEBIAN_LIBSONDREL1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBSONDREL1_DESCRIPTION "VOQ streams and JOV containers: the shared library
libsondrel reads and writes VOQ streams and JOV containers through a C API.")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# ldconfig through the trigger Debian's libraries use, instead of maintainer scripts calling it.
set(CPACK_DEBIAN_LIBSONDREL1_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/deb/triggers
    ${CMAKE_CURRENT_LIST_DIR}/deb/postinst ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBSONDREL-DEV_PACKAGE_NAME libsondrel-dev)
set(CPACK_DEBIAN_LIBSONDREL-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBSONDREL-DEV_PACKAGE_DEPENDS "libsondrel1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBSONDREL-DEV_DESCRIPTION "VOQ streams and JOV containers: development files
The header, pkg-config file and CMake package of libsondrel.")
set(CPACK_DEBIAN_PYTHON3-SONDREL_PACKAGE_NAME python3-sondrel)
set(CPACK_DEBIAN_PYTHON3-SONDREL_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON3-SONDREL_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON3-SONDREL_PACKAGE_DEPENDS "libsondrel1 (>= ${PROJECT_VERSION}), python3")
set(CPACK_DEBIAN_PYTHON3-SONDREL_DESCRIPTION "VOQ streams and JOV containers for Python
The Python module sondrel over libsondrel.")
include(CPack)
