# Cross build of the Windows program with mingw-w64 (i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(USBRT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

# This machine runs no 32-bit code: the programs and tests of this build run under
# 32-bit wine in a QEMU guest (scripts/test-windows-i686.sh), not through ctest.
