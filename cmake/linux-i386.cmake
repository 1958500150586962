# 32-bit x86 Linux with the host's multilib compiler (Debian g++-multilib and
# the :i386 library packages, which ./build.sh test32 installs); the programs
# run under qemu-user, so this works where the kernel cannot run i386 code.
#   cmake -S . -B build/i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/linux-i386.cmake
# SSE2 arithmetic, as in the i686 Windows DLLs (cmake/mingw-i686.cmake): the
# same results as x86-64, and qemu runs it four times faster than x87 code.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /)
# pkg-config answers for the i386 libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
