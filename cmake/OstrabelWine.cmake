# ostrabel_wine_test(NAME name PROGRAM file.exe [TERMINALS n] [LANS 2] [KNOBS arg...]
#                    [TERMINAL_KNOBS i,key=value...] [GRAPHICS_NULL] [DISPLAY] [CJK]
#                    [FLOODERS k] [FILES] [CONSOLE] [ARGS arg...] [TIMEOUT s])
#
# Two tests of the Linux build (label `windows`) that run the Windows program
# <file.exe> under Wine in the PC host of a virtual LAN of their own:
# windows.NAME the 32-bit build's (OSTRABEL_WINDOWS_BUILD_DIR/bin/) in a 32-bit
# Wine prefix, windows64.NAME the x86-64 build's
# (OSTRABEL_WINDOWS64_BUILD_DIR/bin/) in a 64-bit prefix.  Each runs with `n` simulated terminals shaped by the knobs
# (tests/windows/wine-lan); LANS 2 gives the PC a second card with `n`
# terminals of its own behind it.  GRAPHICS_NULL sets Wine's graphics driver to
# "null" (windows without a display); DISPLAY runs the program on a virtual X
# display instead; CJK gives Wine the Chinese faces that the window asks for
# and has it draw the frames itself (wine-lan --cjk).  A program that is not
# built yet makes the test skip.  FLOODERS k adds k hosts without terminals
# after the terminals' hosts, each running the flood host of
# tests/windows/flood_host.cpp, which floods the PC when the program asks.
# FILES gives the program a FIFO and a nearly full small disk (wine-lan --files);
# CONSOLE a console of its own, for the console's control events.
set(OSTRABEL_WINDOWS_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-win32 CACHE PATH
  "The 32-bit Windows build whose programs the windows tests run under Wine")
set(OSTRABEL_WINDOWS64_BUILD_DIR ${PROJECT_SOURCE_DIR}/build-win64 CACHE PATH
  "The 64-bit Windows build whose programs the windows64 tests run under Wine")

function(ostrabel_wine_test)
  cmake_parse_arguments(W "GRAPHICS_NULL;DISPLAY;CJK;FILES;CONSOLE" "NAME;PROGRAM;TERMINALS;LANS;TIMEOUT;FLOODERS"
                        "KNOBS;TERMINAL_KNOBS;ARGS" ${ARGN})
  if(NOT W_TERMINALS)
    set(W_TERMINALS 3)
  endif()
  if(NOT W_LANS)
    set(W_LANS 1)
  endif()
  if(NOT W_TIMEOUT)
    set(W_TIMEOUT 300)
  endif()
  set(command ${PROJECT_SOURCE_DIR}/tests/windows/wine-lan
    --terminal-program $<TARGET_FILE:ostrabel-terminal> --terminals ${W_TERMINALS} --lans ${W_LANS} --skip-missing)
  foreach(knob ${W_KNOBS})
    list(APPEND command --knob ${knob})
  endforeach()
  foreach(terminal_knobs ${W_TERMINAL_KNOBS})
    list(APPEND command --terminal-knobs ${terminal_knobs})
  endforeach()
  if(W_FLOODERS)
    list(APPEND command --flooders ${W_FLOODERS} --flood-program $<TARGET_FILE:wine_flood_host>)
  endif()
  if(W_GRAPHICS_NULL)
    list(APPEND command --graphics null)
  endif()
  if(W_DISPLAY)
    list(APPEND command --display)
  endif()
  if(W_CJK)
    list(APPEND command --cjk)
  endif()
  if(W_FILES)
    list(APPEND command --files)
  endif()
  if(W_CONSOLE)
    list(APPEND command --console)
  endif()
  string(REGEX REPLACE "^windows\\." "" name "${W_NAME}")
  foreach(arch win32 win64)
    if(arch STREQUAL "win32")
      set(test windows.${name})
      set(program ${OSTRABEL_WINDOWS_BUILD_DIR}/bin/${W_PROGRAM})
    else()
      set(test windows64.${name})
      set(program ${OSTRABEL_WINDOWS64_BUILD_DIR}/bin/${W_PROGRAM})
    endif()
    add_test(NAME ${test} COMMAND ${command} --arch ${arch} -- ${program} ${W_ARGS})
    set_tests_properties(${test} PROPERTIES
      LABELS windows SKIP_RETURN_CODE 77 TIMEOUT ${W_TIMEOUT})
  endforeach()
endfunction()
