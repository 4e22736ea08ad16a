# Cross-builds for 64-bit Windows with Debian's mingw-w64 (GCC 12), the
# variant with POSIX threads, which std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Headers, libraries and packages come from the cross compiler's tree only,
# never from the Linux system's; programs (code generators) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What the build runs of its own output (the tests) runs under Wine.
find_program(WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(WINE64 NAMES wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE64})

# The C++ runtime, libgcc and winpthreads are linked in, so a program needs
# only Windows' own DLLs (and msvcrt.dll) beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
