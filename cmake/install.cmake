# What a host's developer takes from rulesift, installed by `cmake --install`: the library, the
# public header, the tool and its documentation, and the files that find the library again (a
# CMake package config for find_package(rulesift) and a pkg-config file). Included by the
# top-level CMakeLists.txt after the targets rulesift and rulesift_cli exist. The version is the
# one of project(VERSION) there, nowhere else.
#
# Components, which the packages (cmake/package.cmake) follow:
#   lib   the shared library as a program loads it (librulesift.so.N; rulesift.dll)
#   dev   the header, the link-time library, the package config and pkg-config files
#   tool  the rulesift command-line tool, its man page and bash completion; natively also the
#         sweep's and the milter's programs, rulesift-sweep and rulesift-milter, in
#         libexec/rulesift (rulesift runs them for `sweep` and `milter`), the sweep's systemd
#         user units, the milter's system unit and the sample accounts.conf
#   docs  the Windows SDK's docs/ (reference, README, man page) and the sample host; natively
#         the reference and the sample host go with dev
#
# On a multiarch system (Debian) the library and its pkg-config file go to lib/<triplet> under
# any prefix, as the Debian packages need and as the dynamic linker searches under /usr/local.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE
   AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries"
      FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RULESIFT_COPYRIGHT "Copyright (C) 2026 The rulesift developers")
set(RULESIFT_DESCRIPTION "Message-filter library for mail-checking hosts")

# A host's build finds the header through the target, in the build tree and once installed.
target_include_directories(rulesift INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

if(WIN32)
  # The version resource, from the same number as everything else.
  configure_file(${CMAKE_SOURCE_DIR}/res/version.h.in ${CMAKE_BINARY_DIR}/res/rulesift_version.h
                 @ONLY)
  target_sources(rulesift PRIVATE ${CMAKE_SOURCE_DIR}/res/version.rc)
  target_include_directories(rulesift PRIVATE ${CMAKE_BINARY_DIR}/res)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/res/version.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/res/rulesift_version.h)

  # The import library in the format Microsoft's linker reads (short import members), made from
  # the same .def as the MinGW one: the decorated __stdcall symbols a host's compiler emits
  # (_Filter_Close@4) import the plain names the DLL exports.
  find_program(RULESIFT_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(RULESIFT_MSVC_IMPLIB ${CMAKE_BINARY_DIR}/lib/rulesift.lib)
  add_custom_command(OUTPUT ${RULESIFT_MSVC_IMPLIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${RULESIFT_LLVM_DLLTOOL} -m i386 -k -d ${CMAKE_SOURCE_DIR}/res/rulesift.def
            -D rulesift.dll -l ${RULESIFT_MSVC_IMPLIB}
    DEPENDS ${CMAKE_SOURCE_DIR}/res/rulesift.def
    COMMENT "Import library rulesift.lib for Microsoft's linker"
    VERBATIM)
  add_custom_target(rulesift_msvc_implib ALL DEPENDS ${RULESIFT_MSVC_IMPLIB})
else()
  # The SONAME carries the major version: librulesift.so.1 -> librulesift.so.1.0.0.
  set_target_properties(rulesift PROPERTIES VERSION ${PROJECT_VERSION}
                                            SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

install(TARGETS rulesift EXPORT rulesiftTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/include/rulesift.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)

set(RULESIFT_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/rulesift)
install(EXPORT rulesiftTargets NAMESPACE rulesift:: DESTINATION ${RULESIFT_CMAKEDIR}
        COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/rulesiftConfig.cmake.in
  ${CMAKE_BINARY_DIR}/rulesiftConfig.cmake INSTALL_DESTINATION ${RULESIFT_CMAKEDIR})
# Within one major version the interface only grows; the ordinals never change.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/rulesiftConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/rulesiftConfig.cmake ${CMAKE_BINARY_DIR}/rulesiftConfigVersion.cmake
        DESTINATION ${RULESIFT_CMAKEDIR} COMPONENT dev)

# pkg-config, with the prefix found from the .pc's own place, so that the same file serves
# `cmake --install` to any prefix, the Debian packages (staged under /usr) and an unpacked SDK.
file(RELATIVE_PATH RULESIFT_PC_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" RULESIFT_PC_PREFIX "${RULESIFT_PC_PREFIX}")
set(RULESIFT_PC_PREFIX "\${pcfiledir}/${RULESIFT_PC_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/rulesift.pc.in ${CMAKE_BINARY_DIR}/rulesift.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/rulesift.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

install(TARGETS rulesift_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
if(NOT WIN32)
  # rulesift finds rulesift-sweep and rulesift-milter at this place relative to its own folder
  # (or beside itself, as in the build tree), so the installed tree may be moved as a whole.
  file(RELATIVE_PATH RULESIFT_LIBEXEC_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_LIBEXECDIR}/rulesift)
  target_compile_definitions(rulesift_cli PRIVATE
                             RULESIFT_LIBEXEC_FROM_BIN="${RULESIFT_LIBEXEC_FROM_BIN}")
  install(TARGETS rulesift_sweep rulesift_milter
          RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/rulesift COMPONENT tool)

  # systemd user units: rulesift-watch.service (sweep --apply --watch) and rulesift-sweep.service
  # with its timer (one sweep every ten minutes), each with the sandbox of cmake/systemd/
  # hardening.conf, and the sample accounts.conf beside the documentation.
  # ExecStart names the installed tool, so the units are written when they are installed, with
  # the prefix of that install (a package's /usr, or cmake --install --prefix).
  file(READ ${CMAKE_SOURCE_DIR}/cmake/systemd/hardening.conf RULESIFT_HARDENING)
  string(STRIP "${RULESIFT_HARDENING}" RULESIFT_HARDENING)
  set(RULESIFT_BINDIR "@RULESIFT_BINDIR@")
  foreach(unit rulesift-watch.service rulesift-sweep.service)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/systemd/${unit}.in ${CMAKE_BINARY_DIR}/systemd/${unit}.in
                   @ONLY)
    install(CODE "set(RULESIFT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      configure_file(\"${CMAKE_BINARY_DIR}/systemd/${unit}.in\"
                     \"${CMAKE_BINARY_DIR}/systemd/installed/${unit}\" @ONLY)"
      COMPONENT tool)
    install(FILES ${CMAKE_BINARY_DIR}/systemd/installed/${unit} DESTINATION lib/systemd/user
            COMPONENT tool)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/systemd/rulesift-sweep.timer
          DESTINATION lib/systemd/user COMPONENT tool)
  # The milter's system unit, written at install time in the same way.
  configure_file(${CMAKE_SOURCE_DIR}/cmake/systemd/rulesift-milter.service.in
                 ${CMAKE_BINARY_DIR}/systemd/rulesift-milter.service.in @ONLY)
  install(CODE "set(RULESIFT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${CMAKE_BINARY_DIR}/systemd/rulesift-milter.service.in\"
                   \"${CMAKE_BINARY_DIR}/systemd/installed/rulesift-milter.service\" @ONLY)"
    COMPONENT tool)
  install(FILES ${CMAKE_BINARY_DIR}/systemd/installed/rulesift-milter.service
          DESTINATION lib/systemd/system COMPONENT tool)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/accounts.conf
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tool)
endif()

# The man page with the build's version in its title line (natively compressed as well).
set(RULESIFT_MANPAGE ${CMAKE_BINARY_DIR}/rulesift.1)
if(WIN32)
  set(RULESIFT_MANPAGE_OUTPUTS ${RULESIFT_MANPAGE})
  set(RULESIFT_MANPAGE_GZIP)
else()
  set(RULESIFT_MANPAGE_OUTPUTS ${RULESIFT_MANPAGE} ${RULESIFT_MANPAGE}.gz)
  set(RULESIFT_MANPAGE_GZIP -DGZIP=gzip)
endif()
add_custom_command(OUTPUT ${RULESIFT_MANPAGE_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/docs/rulesift.1 -DOUT=${RULESIFT_MANPAGE}
          -DVERSION=${PROJECT_VERSION} ${RULESIFT_MANPAGE_GZIP}
          -P ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/rulesift.1 ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
  COMMENT "Man page of rulesift ${PROJECT_VERSION}")
add_custom_target(rulesift_manpage ALL DEPENDS ${RULESIFT_MANPAGE_OUTPUTS})

# The sample host goes with the example lists and messages it checks, ready to build and run.
if(WIN32)
  # The SDK: the .def and the second import library beside the MinGW one; the documents in docs/.
  install(FILES ${CMAKE_SOURCE_DIR}/res/rulesift.def ${RULESIFT_MSVC_IMPLIB}
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/api.md ${CMAKE_SOURCE_DIR}/README.md
                ${RULESIFT_MANPAGE} DESTINATION docs COMPONENT docs)
  set(RULESIFT_EXAMPLES_DIR examples/host)
  set(RULESIFT_EXAMPLES_COMPONENT docs)
else()
  install(FILES ${RULESIFT_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  # OPTIONAL: installed whenever the tool's completion script is there at install time.
  install(FILES ${CMAKE_SOURCE_DIR}/cli/rulesift.bash RENAME rulesift OPTIONAL
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/api.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
  set(RULESIFT_EXAMPLES_DIR ${CMAKE_INSTALL_DOCDIR}/examples/host)
  set(RULESIFT_EXAMPLES_COMPONENT dev)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/host/ ${CMAKE_SOURCE_DIR}/examples/mail
        DESTINATION ${RULESIFT_EXAMPLES_DIR} COMPONENT ${RULESIFT_EXAMPLES_COMPONENT})
install(FILES ${CMAKE_SOURCE_DIR}/examples/filters.txt ${CMAKE_SOURCE_DIR}/examples/global.txt
        DESTINATION ${RULESIFT_EXAMPLES_DIR} COMPONENT ${RULESIFT_EXAMPLES_COMPONENT})
