# Cross build for arm64 with Debian's cross compiler (crossbuild-essential-arm64) and the arm64
# libraries of Debian's multiarch (dpkg --add-architecture arm64; libcivetweb-dev:arm64 ...).
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DLCDWALL_QT=OFF
#
# Tests run under qemu-user with the arm64 C library of Debian's multiarch (libc6:arm64, which
# every :arm64 library needs): its dynamic loader /lib/ld-linux-aarch64.so.1 and its libraries
# below /lib/aarch64-linux-gnu. Not the cross compiler's copy in /usr/aarch64-linux-gnu: that is
# another build of the C library (libc6-arm64-cross lags behind Debian's updates), whose loader
# with the multiarch libc.so.6 hangs the first pthread_create of every program.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(LCDWALL_DEBIAN_ARCH arm64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config)

# Headers and libraries of the target only; programs (moc, gzip, ...) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
