# Cross build for arm64 Debian (small ARM boards as site PCs) with Debian's
# cross compiler and the arm64 development packages of Debian's multiarch
# (dpkg --add-architecture arm64; scripts/build-arm64 installs them).
# Libraries and headers come from /usr/lib/aarch64-linux-gnu and /usr/include;
# Qt's tools (moc, uic) are the build machine's own.  What the build runs of
# its own products (the tests' lists, the manual pages) runs under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${_triplet})
set(PKG_CONFIG_EXECUTABLE ${_triplet}-pkg-config CACHE FILEPATH "pkg-config of the arm64 packages")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Qt 6 finds its host tools through the build machine's own Qt.
set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The build machine's Qt CMake files")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
