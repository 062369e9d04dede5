# Where an install puts everything: the GNU layout, so that a package for /usr
# gets Debian's multiarch library folder and a test install into any prefix
# stays self-contained.
# On Windows the programs and the library lie side by side at the top of the
# program folder, where the program looks for the library first.
if(WIN32 AND NOT DEFINED CMAKE_INSTALL_BINDIR)
  set(CMAKE_INSTALL_BINDIR .)
endif()
# GNUInstallDirs gives Debian's multiarch library folder (lib/aarch64-linux-gnu)
# for the prefix /usr only in a native build; a cross build for Debian gets
# it too.
if(CMAKE_CROSSCOMPILING AND UNIX AND CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$"
   AND NOT DEFINED CMAKE_INSTALL_LIBDIR AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)

# An installed program that links the library finds it through the system's
# search when the library folder is one the linker searches anyway (/usr on
# Debian); otherwise through a run path relative to its own folder, so that an
# install into any prefix works with no environment variable and no run path
# into the build tree.
set(OSTRABEL_INSTALL_RPATH "")
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" _ostrabel_system_libdir)
if(_ostrabel_system_libdir EQUAL -1 AND NOT WIN32)
  file(RELATIVE_PATH _ostrabel_bin_to_lib
    "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(OSTRABEL_INSTALL_RPATH "\$ORIGIN/${_ostrabel_bin_to_lib}")
endif()
