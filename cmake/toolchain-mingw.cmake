# What the mingw-w64 cross builds share; each toolchain file sets
# CMAKE_SYSTEM_PROCESSOR and USBRT_MINGW_TRIPLE, then includes this file.
set(CMAKE_SYSTEM_NAME Windows)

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
# Release programs ship without their symbol tables.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
