# Cross build of the Windows program with mingw-w64 (i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(USBRT_MINGW_TRIPLE i686-w64-mingw32)
# The -posix variants: the default ones have no std::thread.
set(CMAKE_C_COMPILER ${USBRT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${USBRT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${USBRT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${USBRT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program runs on Windows 7 and later: the headers offer nothing newer.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")

# One self-contained executable: no mingw runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# There is no 32-bit wine here: this build compiles and links but is not run.
