# Debian packages made with CPack from the install components
# (cmake/OstrabelInstall.cmake): `cpack -G DEB` in a build configured for the
# prefix /usr, as scripts/package does.  The first line of each description
# is the package's summary.
#   libostrabel1     the library
#   libostrabel-dev  header, link name, pkg-config and CMake files
#   ostrabel         the command-line tool, the simulated terminal and its
#                    virtual LAN (ostrabel-vlan)
#   postrabel        the window program
# Dependencies on system libraries come from the binaries (dpkg-shlibdeps);
# the packages depend on each other at exactly this version.

set(CPACK_PACKAGE_NAME ostrabel)
set(CPACK_PACKAGE_VENDOR "Ostrabel developers")
set(CPACK_PACKAGE_CONTACT "Ostrabel developers <ostrabel@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL lib dev tools program)

set(CPACK_DEB_COMPONENT_INSTALL ON)
# A cross build (arm64) names the architecture it was built for; dpkg on the
# build machine would name its own.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE _ostrabel_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_ostrabel_deb_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_ostrabel_deb_arch})
  endif()
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds our own library, which the tool links, in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(_ostrabel_exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${OSTRABEL_PACKAGE_lib})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# A shlibs file, so that packages built against it depend on it, and the
# trigger that runs ldconfig once after every library package is unpacked.
# The ldconfig calls that CPack adds to the maintainer scripts of a package
# with a library are taken out again after the build
# (packaging/finish-debian-packages.cmake): the trigger does their work.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${OSTRABEL_PACKAGING_DIR}/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${OSTRABEL_PACKAGING_DIR}/finish-debian-packages.cmake)
# The library and its development files install for several architectures
# side by side (amd64 and arm64); the finishing script writes the field,
# which CPack has no variable for.
set(CPACK_OSTRABEL_MULTI_ARCH_SAME ${OSTRABEL_PACKAGE_lib} ${OSTRABEL_PACKAGE_dev})
set(CPACK_DEBIAN_LIB_DESCRIPTION
  "terminal link library for Ostrabel
One UDP socket on port 5002 with a receive thread and a send thread, the
terminals' frame with its check byte, a command and reply exchange with a
time-out, and a callback through which the answers to a search arrive:
twelve C functions in all.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${OSTRABEL_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${OSTRABEL_PACKAGE_lib} ${_ostrabel_exact}")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "terminal link library for Ostrabel - development files
The header <ostrabel/ostrabel.h>, the link name, a pkg-config file (ostrabel)
and a CMake package (find_package(Ostrabel), target Ostrabel::Ostrabel) for
programs that search and configure network terminals through the library.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${OSTRABEL_PACKAGE_tools})
# The tool links the link's core statically, so no binary names the library;
# it goes with the library of its own version all the same, as the window
# does.  ostrabel-vlan needs ip and pgrep (nsenter is in util-linux, which
# every Debian has).
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${OSTRABEL_PACKAGE_lib} ${_ostrabel_exact}, iproute2, procps")
# The site page's settings are the system's to keep across upgrades.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${OSTRABEL_PACKAGING_DIR}/serve/conffiles)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "find and configure network terminals from the command line
ostrabel searches the LAN for terminals and sets their server address, their
own address and their working mode, one command at a time or from a CSV plan,
with output as a table, JSON or CSV for scripts.  ostrabel-terminal simulates
any number of terminals in network namespaces, for tests and demonstrations,
and ostrabel-vlan makes such a virtual LAN of namespaces (as root).
ostrabel serve gives the whole tool as a page in a browser, for a laptop or a
phone at a site (ostrabel-serve.service, not enabled by default).")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ${OSTRABEL_PACKAGE_program})
# The program loads the library at run time, so no binary names it; its
# Chinese texts need a CJK font, and Qt its platform plugins.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
  "${OSTRABEL_PACKAGE_lib} ${_ostrabel_exact}, qt6-qpa-plugins, fonts-wqy-microhei | fonts-wqy-zenhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "find and configure network terminals in a window
pOstrabel broadcasts a search over UDP port 5002, lists every terminal that
answers by its IP and MAC address, and sets the ticked terminal's server
address, its own address, port, gateway and mask, or the working mode of the
terminals.  Only one program can use port 5002 at a time.")

include(CPack)
