# Cross build of the Windows program with mingw-w64 (i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(USBRT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

# There is no 32-bit wine here: this build compiles and links but is not run.
