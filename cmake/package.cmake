# The release packages, built by CPack from the install rules of cmake/install.cmake:
#   natively  Debian packages, one per component: librulesift1 (lib), librulesift-dev (dev) and
#             rulesift (tool)             cpack -G DEB   in the native build tree
#   Windows   the SDK zip and an NSIS installer with everything in one tree:
#             rulesift-VERSION-win32.zip / .exe   cpack -G "ZIP;NSIS"   in the Windows build tree
# Both land in <build>/packages. tests/release builds them and checks what they hold.
set(CPACK_PACKAGE_NAME rulesift)
set(CPACK_PACKAGE_VENDOR "The rulesift developers")
set(CPACK_PACKAGE_CONTACT "The rulesift developers <maintainers@rulesift.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${RULESIFT_DESCRIPTION}")
  set(CPACK_GENERATOR ZIP)
  find_program(RULESIFT_MAKENSIS makensis)
  if(RULESIFT_MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS)
  endif()
  set(CPACK_PACKAGE_FILE_NAME rulesift-${PROJECT_VERSION}-win32)
  set(CPACK_COMPONENTS_ALL lib dev tool docs)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY rulesift)
  set(CPACK_NSIS_PACKAGE_NAME "rulesift ${PROJECT_VERSION}")
  set(CPACK_NSIS_DISPLAY_NAME "rulesift ${PROJECT_VERSION}")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # A 32-bit DLL for 32-bit hosts: the default folder is the 32-bit Program Files.
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
  # The zip and the installer are staged and stripped by two generators one after the other,
  # and strip writes the time of its run into each PE header: the same DLL would differ between
  # the two packages whenever a second passed in between. Both use one time instead, fixed when
  # the build is configured (SOURCE_DATE_EPOCH when that is set); cmake/cpack_project.cmake
  # hands it to strip.
  string(TIMESTAMP CPACK_RULESIFT_STRIP_EPOCH "%s" UTC)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_COMPONENTS_ALL lib dev tool)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  # Descriptions: the first line is the synopsis; lines stay within 80 columns.
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME librulesift${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_LIB_DESCRIPTION "message-filter library for mail-checking hosts
The shared library that a mail-checking host loads: filter lists of rules
on a message's To, From, Subject or whole header, evaluated into an action
word, kept in a filter file and in a per-user registry store (SQLite).")
  # ldconfig runs through the trigger; CPack would otherwise write postinst and postrm scripts
  # that call it, which Debian replaced by the trigger.
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers
      ${CMAKE_SOURCE_DIR}/cmake/debian/postinst ${CMAKE_SOURCE_DIR}/cmake/debian/postrm)

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME librulesift-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEV_DEPENDS lib)
  set(CPACK_COMPONENT_DEV_DESCRIPTION "development files of the rulesift message-filter library
The header rulesift.h, the link-time library, a CMake package config for
find_package(rulesift), a pkg-config file, the reference of the interface
and a sample host.")

  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME rulesift)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION mail)
  set(CPACK_COMPONENT_TOOL_DESCRIPTION "check mail messages against rulesift filter lists
The rulesift tool runs messages from files, Maildir folders, mbox files or
standard input through a filter list exactly as a host that loads the
library does, explains every decision, and manages lists in filter files
and in the registry store.")

  # Each package carries its copyright file and Debian changelog in /usr/share/doc/<package>,
  # and the lintian findings that are explained rather than fixed (cmake/debian/*.lintian);
  # they belong to the packages only, not to a plain `cmake --install`.
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
                 @ONLY)
  set(RULESIFT_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
  add_custom_command(OUTPUT ${RULESIFT_DEB_CHANGELOG}
    COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog > ${RULESIFT_DEB_CHANGELOG}
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog)
  add_custom_target(rulesift_deb_changelog ALL DEPENDS ${RULESIFT_DEB_CHANGELOG})
  foreach(component lib dev tool)
    string(TOUPPER ${component} c)
    set(package ${CPACK_DEBIAN_${c}_PACKAGE_NAME})
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${RULESIFT_DEB_CHANGELOG}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
            EXCLUDE_FROM_ALL)
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/${component}.lintian RENAME ${package}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component}
            EXCLUDE_FROM_ALL)
  endforeach()
endif()

include(CPack)
