# Toolchain for the product: 32-bit Windows with MinGW-w64 (i686). Use with
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# Every binary is linked statically against the compiler's runtimes (libgcc, libstdc++,
# winpthread), so rulesift.dll and the test programs need only system DLLs. CTest runs the
# cross-built programs through scripts/wine-run.sh, that is under Wine, like native ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(RULESIFT_MINGW_TRIPLE i686-w64-mingw32)
# The posix thread model gives the tests std::thread and std::mutex; its winpthread is linked
# in statically like the rest of the runtime.
find_program(CMAKE_C_COMPILER NAMES ${RULESIFT_MINGW_TRIPLE}-gcc-posix ${RULESIFT_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${RULESIFT_MINGW_TRIPLE}-g++-posix ${RULESIFT_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RULESIFT_MINGW_TRIPLE}-windres REQUIRED)
find_program(RULESIFT_DLLTOOL NAMES ${RULESIFT_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(RULESIFT_OBJDUMP NAMES ${RULESIFT_MINGW_TRIPLE}-objdump REQUIRED)
find_program(RULESIFT_NM NAMES ${RULESIFT_MINGW_TRIPLE}-nm REQUIRED)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

set(CMAKE_FIND_ROOT_PATH /usr/${RULESIFT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
