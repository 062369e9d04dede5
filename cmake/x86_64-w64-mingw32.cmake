# Cross build for 64-bit Windows (x86-64) with Debian's mingw-w64, from the
# same sources as the 32-bit one; what both share is in cmake/mingw-w64.cmake.
# x86-64 has one calling convention, so the library's exports carry their
# plain names only.  Its programs run under Wine in a 64-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(_triplet x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
