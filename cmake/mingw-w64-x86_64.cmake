# Cross toolchain: 64-bit Windows programs built on Linux with mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(NM_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   ${NM_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NM_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${NM_TRIPLET}-windres)
set(CMAKE_AR           /usr/bin/${NM_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${NM_TRIPLET}-ranlib CACHE FILEPATH "")

# Libraries come from the mingw sysroot and the cross-built dependency prefix only.
set(CMAKE_FIND_ROOT_PATH /usr/${NM_TRIPLET} ${NM_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every .exe must run without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
