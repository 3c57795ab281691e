# Cross-build for 64-bit big-endian IBM Z Linux with Debian's
# g++-s390x-linux-gnu, linked statically so that qemu-s390x runs the
# programs without a sysroot. Any byte-order assumption shows here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
# The Debian packages that build and run this host's programs.
set(ROMHEX_HOST_PACKAGES g++-s390x-linux-gnu qemu-user)
