# Cross-build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu,
# linked statically so that qemu-aarch64 runs the programs without an Arm
# sysroot. Here long double is a 128-bit IEEE format, not the x87 one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# The Debian packages that build and run this host's programs.
set(ROMHEX_HOST_PACKAGES g++-aarch64-linux-gnu qemu-user)
