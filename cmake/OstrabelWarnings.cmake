# ostrabel_warnings(<target>): the project's warning set for one of our own targets.
function(ostrabel_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
      -Wformat=2 -Wimplicit-fallthrough)
    if(OSTRABEL_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC 12 reports these from inside libstdc++ (vector::insert, streambuf;
        # at -O3 also `"text" + std::string`, as an overlapping memcpy) where
        # nothing is wrong; they stay warnings, not errors.
        target_compile_options(${target} PRIVATE
          -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=stringop-overread
          -Wno-error=restrict)
      endif()
    endif()
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${OSTRABEL_WERROR}>:/WX>)
  endif()
endfunction()
