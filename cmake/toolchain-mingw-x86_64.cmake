# Cross build of the Windows program with mingw-w64 (x86_64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(USBRT_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

# Tests run under wine: there is no wine on PATH, only the 64-bit loader.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
