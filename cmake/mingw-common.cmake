# What both mingw-w64 toolchain files share; they set CMAKE_SYSTEM_PROCESSOR
# and HOUSE_MINGW_TRIPLE, then include this file.
# The posix thread model is needed: the other one has no std::thread or
# std::mutex. Everything is linked statically, so the DLLs import only from
# the system's own DLLs (KERNEL32, USER32, msvcrt, ...).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${HOUSE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HOUSE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HOUSE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HOUSE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
