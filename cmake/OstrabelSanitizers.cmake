# OSTRABEL_SANITIZE applies to everything built here, so that the library, the
# program, the tools and the tests agree on one runtime.
if(OSTRABEL_SANITIZE)
  string(REPLACE ";" "," _sanitizers "${OSTRABEL_SANITIZE}")
  add_compile_options(-fsanitize=${_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_sanitizers})
endif()
