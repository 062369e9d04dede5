# Run by CPack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS),
# for what CPack cannot say itself:
#
# - CPack gives every package that ships a shared library under /usr/lib a
#   postinst and a postrm that call ldconfig, which Debian's policy leaves to
#   the ldconfig trigger (packaging/triggers) and lintian reports.  Our
#   library package needs no maintainer script at all, so both are taken out
#   again.
# - CPack writes no Multi-Arch field.  The packages that CPACK_OSTRABEL_MULTI_ARCH_SAME
#   names get "Multi-Arch: same", so that the amd64 and the arm64 library (and
#   their development files) install side by side: every file of theirs lies
#   under the architecture's own folder of /usr/lib or is the same on every
#   architecture (the header, the copyright, the changelog compressed with
#   gzip -n).
#
# A package that changed is put back together with the same files.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      # Only the scripts that CPack wrote for ldconfig and nothing else.
      string(REGEX REPLACE "#[^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n|fi\n|[ \t\n]" ""
             rest "${text}")
      if(NOT rest STREQUAL "ldconfig")
        message(FATAL_ERROR "${deb}: ${script} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE "${path}")
      set(changed TRUE)
    endif()
  endforeach()
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX MATCH "(^|\n)Package: ([^\n]*)" _ "${control}")
  if(CMAKE_MATCH_2 IN_LIST CPACK_OSTRABEL_MULTI_ARCH_SAME AND NOT control MATCHES "(^|\n)Multi-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    set(changed TRUE)
  endif()
  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
