# Cross-build for 32-bit Arm Linux (hard float) with Debian's
# g++-arm-linux-gnueabihf, linked statically so that qemu-arm runs the
# programs without a sysroot. Here size_t is 32 bits and long double is
# double.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# The Debian packages that build and run this host's programs.
set(ROMHEX_HOST_PACKAGES g++-arm-linux-gnueabihf qemu-user)
