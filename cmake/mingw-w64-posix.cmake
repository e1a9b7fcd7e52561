# Cross-compiles real Windows x64 programs with mingw-w64 (posix thread variant,
# which gives std::thread and C++20 coroutines) and runs them under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TREMBIT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TREMBIT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TREMBIT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TREMBIT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TREMBIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs every test executable through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
