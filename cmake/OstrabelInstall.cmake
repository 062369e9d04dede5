# What `cmake --install` puts where, in four components that the Debian
# packages (cmake/OstrabelPackage.cmake) follow one to one:
#   lib      the shared library, versioned, with its SONAME
#   dev      its link name, the public header, pkg-config and CMake files
#   tools    ostrabel, ostrabel-terminal and ostrabel-vlan (scripts/vlan),
#            their manual pages, ostrabel's bash completion
#   program  pOstrabel, its desktop entry and icon
# Every package also carries the copyright and changelog files that Debian
# wants in its documentation folder.

set(OSTRABEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The Debian package of each component.
set(OSTRABEL_PACKAGE_lib libostrabel${PROJECT_VERSION_MAJOR})
set(OSTRABEL_PACKAGE_dev libostrabel-dev)
set(OSTRABEL_PACKAGE_tools ostrabel)
set(OSTRABEL_PACKAGE_program postrabel)

# The library and its development files, once the platform has a library.
# On Linux it is libOstrabel.so.1.0.0.1 with the SONAME libOstrabel.so.1; the
# program loads it by that name (see config/).
if(TARGET Ostrabel)
  if(NOT WIN32)
    set_target_properties(Ostrabel PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  install(TARGETS Ostrabel ostrabel_headers EXPORT OstrabelTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/link/include/ostrabel/ostrabel.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ostrabel COMPONENT dev)

  # pkg-config: `pkg-config --cflags --libs ostrabel`.
  if(NOT WIN32)
    configure_file(${OSTRABEL_PACKAGING_DIR}/ostrabel.pc.in ${PROJECT_BINARY_DIR}/ostrabel.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/ostrabel.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  endif()

  # CMake: `find_package(Ostrabel)` gives the imported target Ostrabel::Ostrabel.
  include(CMakePackageConfigHelpers)
  set(OSTRABEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrabel)
  install(EXPORT OstrabelTargets NAMESPACE Ostrabel::
    DESTINATION ${OSTRABEL_CMAKE_DIR} COMPONENT dev)
  configure_package_config_file(${OSTRABEL_PACKAGING_DIR}/OstrabelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/OstrabelConfig.cmake INSTALL_DESTINATION ${OSTRABEL_CMAKE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrabelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/OstrabelConfig.cmake ${PROJECT_BINARY_DIR}/OstrabelConfigVersion.cmake
    DESTINATION ${OSTRABEL_CMAKE_DIR} COMPONENT dev)
endif()

# The programs.
if(TARGET ostrabel)
  install(TARGETS ostrabel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(TARGET ostrabel-terminal)
  install(TARGETS ostrabel-terminal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(TARGET pOstrabel)
  install(TARGETS pOstrabel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endif()
# The site page as a service of a site PC (`ostrabel serve`), not enabled by
# the package: its unit, and its settings as a configuration file of the
# system's (/etc/default/ostrabel-serve for the prefix /usr).
if(UNIX AND TARGET ostrabel)
  install(FILES ${OSTRABEL_PACKAGING_DIR}/serve/ostrabel-serve.service
    DESTINATION lib/systemd/system COMPONENT tools)
  install(FILES ${OSTRABEL_PACKAGING_DIR}/serve/ostrabel-serve.default
    DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME ostrabel-serve COMPONENT tools)
endif()
# The virtual LAN that the simulated terminals run in goes with them.  The
# installed copy carries the package's version (ostrabel-vlan --version),
# written into its one line for it whenever the script or the version changes.
if(UNIX AND TARGET ostrabel-terminal)
  set(_vlan_source ${PROJECT_SOURCE_DIR}/scripts/vlan)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vlan_source})
  file(READ ${_vlan_source} _vlan)
  set(_vlan_marker "readonly INSTALLED_VERSION=\"\"")
  string(FIND "${_vlan}" "${_vlan_marker}" _vlan_at)
  if(_vlan_at EQUAL -1)
    message(FATAL_ERROR "scripts/vlan has no line ${_vlan_marker} for the installed version")
  endif()
  string(REPLACE "${_vlan_marker}" "readonly INSTALLED_VERSION=\"${PROJECT_VERSION}\"" _vlan "${_vlan}")
  set(_vlan_out ${PROJECT_BINARY_DIR}/ostrabel-vlan)
  set(_vlan_old "")
  if(EXISTS ${_vlan_out})
    file(READ ${_vlan_out} _vlan_old)
  endif()
  if(NOT _vlan_old STREQUAL _vlan)
    file(WRITE ${_vlan_out} "${_vlan}")
  endif()
  install(PROGRAMS ${_vlan_out} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

if(UNIX)
  # Manual pages, made from the programs' help texts at every build, so that
  # they say what --help says.  The build runs the programs it has just made;
  # a cross build runs them under its emulator (qemu-user for arm64), and
  # one without an emulator makes no pages.
  if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    set(_ostrabel_pages "")
    foreach(page
        "ostrabel|find and configure the network terminals on a LAN"
        "ostrabel-terminal|simulated network terminals for tests and demos"
        "ostrabel-vlan|a virtual LAN of network namespaces for simulated terminals")
      string(REPLACE "|" ";" page "${page}")
      list(GET page 0 program)
      list(GET page 1 summary)
      set(runner "")
      if(program STREQUAL "ostrabel-vlan")
        # A script, installed with the simulated terminal.
        if(NOT TARGET ostrabel-terminal)
          continue()
        endif()
        set(run ${PROJECT_SOURCE_DIR}/scripts/vlan)
        set(depends ${run})
      elseif(TARGET ${program})
        set(run $<TARGET_FILE:${program}>)
        set(depends ${program})
        if(CMAKE_CROSSCOMPILING)
          set(runner ${CMAKE_CROSSCOMPILING_EMULATOR})
        endif()
      else()
        continue()
      endif()
      set(out ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
      add_custom_command(OUTPUT ${out}
        COMMAND bash ${OSTRABEL_PACKAGING_DIR}/make-man-page ${PROJECT_BINARY_DIR}/man/${program}.1
                ${program} ${PROJECT_VERSION} ${summary} ${run} ${runner}
        COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/man/${program}.1
        DEPENDS ${depends} ${OSTRABEL_PACKAGING_DIR}/make-man-page
        COMMENT "Manual page ${program}(1) from its help text"
        VERBATIM)
      list(APPEND _ostrabel_pages ${out})
    endforeach()
    if(_ostrabel_pages)
      file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
      add_custom_target(ostrabel_man_pages ALL DEPENDS ${_ostrabel_pages})
      install(FILES ${_ostrabel_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    endif()

    # The bash completion, made from the tool's option table as the pages
    # are made from its help (`ostrabel complete bash`).
    if(TARGET ostrabel)
      set(runner "")
      if(CMAKE_CROSSCOMPILING)
        set(runner ${CMAKE_CROSSCOMPILING_EMULATOR})
      endif()
      set(_ostrabel_completion ${PROJECT_BINARY_DIR}/completion/ostrabel)
      add_custom_command(OUTPUT ${_ostrabel_completion}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/completion
        COMMAND sh -c "\"$@\" complete bash > \"$0\"" ${_ostrabel_completion}.tmp ${runner} $<TARGET_FILE:ostrabel>
        COMMAND ${CMAKE_COMMAND} -E rename ${_ostrabel_completion}.tmp ${_ostrabel_completion}
        DEPENDS ostrabel
        COMMENT "bash completion of ostrabel from its option table"
        VERBATIM)
      add_custom_target(ostrabel_completion ALL DEPENDS ${_ostrabel_completion})
      install(FILES ${_ostrabel_completion}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
    endif()
  endif()

  # pOstrabel takes no command line and has no help text: its page is written
  # by hand.
  if(TARGET pOstrabel)
    set(out ${PROJECT_BINARY_DIR}/man/pOstrabel.1.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${OSTRABEL_PACKAGING_DIR}/pOstrabel.1 ${out}
      DEPENDS ${OSTRABEL_PACKAGING_DIR}/pOstrabel.1
      VERBATIM)
    add_custom_target(ostrabel_program_man_page ALL DEPENDS ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  endif()

  install(FILES ${OSTRABEL_PACKAGING_DIR}/postrabel.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
  install(FILES ${OSTRABEL_PACKAGING_DIR}/postrabel.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)

  # Debian's documentation files, one set per package; the changelog
  # compressed without a time stamp, so that two builds give the same bytes.
  set(_ostrabel_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${_ostrabel_changelog}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${OSTRABEL_PACKAGING_DIR}/changelog ${_ostrabel_changelog}
    DEPENDS ${OSTRABEL_PACKAGING_DIR}/changelog
    VERBATIM)
  add_custom_target(ostrabel_changelog ALL DEPENDS ${_ostrabel_changelog})
  foreach(component lib dev tools program)
    install(FILES ${OSTRABEL_PACKAGING_DIR}/copyright ${_ostrabel_changelog}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${OSTRABEL_PACKAGE_${component}}
      COMPONENT ${component})
  endforeach()
endif()
