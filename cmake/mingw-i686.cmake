# Cross-build for 32-bit Windows with mingw-w64 (Debian g++-mingw-w64-i686-posix).
#   cmake -S . -B build-windows-i686 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HOUSE_MINGW_TRIPLE i686-w64-mingw32)
# SSE2 arithmetic (every 32-bit Windows machine in use has it) instead of
# x87: doubles and floats are evaluated at their own width, as on x86-64.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
