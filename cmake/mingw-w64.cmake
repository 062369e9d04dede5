# What both Windows cross builds share, for Debian's mingw-w64 with the posix
# thread model (so that std::thread and std::mutex work): the toolchain file
# of each architecture sets _triplet and CMAKE_SYSTEM_PROCESSOR and includes
# this.  The C and C++ runtimes and winpthreads are linked statically: the
# programs and the DLL need nothing but what every Windows from 7 on brings
# (kernel32, user32, ws2_32, iphlpapi, msvcrt and the like).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)  # Windows 7

set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Declare Windows 7 to the headers, so that nothing newer is called by mistake.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endforeach()

# What the build runs of its own products, it runs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
