# Cross-compiling the Windows programs on Linux with Debian's mingw-w64
# toolchain (package g++-mingw-w64-x86-64-posix: the POSIX-threads variant,
# so std::thread and std::mutex work). Everything is linked statically, so
# the .exe files run on Windows, or under Wine, without any DLL beside them.
# The tests run through Wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(PTF_WINE NAMES wine wine64)
if(PTF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PTF_WINE})
endif()
