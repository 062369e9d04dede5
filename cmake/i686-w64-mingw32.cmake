# Cross build for 32-bit Windows with Debian's mingw-w64; what both Windows
# builds share is in cmake/mingw-w64.cmake.  The library's exports carry both
# their plain and their decorated stdcall names.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
