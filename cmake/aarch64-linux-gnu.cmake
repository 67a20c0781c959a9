# Cross build for aarch64 with Debian's cross compiler and the arm64 libraries of the
# multiarch tree (/usr/lib/aarch64-linux-gnu, which the compiler searches by itself).
# Test programs, configure-time probes and test discovery run through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The loader must come from the same C library build as the libc.so.6 it loads (they
# share private structures): the multiarch one in /lib, which the arm64 libraries
# bring, not the cross compiler's copy in /usr/aarch64-linux-gnu, which is another
# build of the same version. With that pair pthread_create looped in the thread
# stack cache.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
