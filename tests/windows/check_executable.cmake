# Checks a built Windows program as a file: it imports only DLLs that every
# Windows 7 or later system has (no compiler runtime beside it), and its
# manifest names the processor architecture of the build; with SUBSYSTEM, it is a
# console or a windows program; with STRIPPED, it carries no symbols (a release
# program).
#
#   cmake -DOBJDUMP=<objdump> -DEXECUTABLE=<file.exe> -DARCHITECTURE=<x86|amd64>
#         [-DSUBSYSTEM=console|windows] [-DSTRIPPED=ON]
#         -P check_executable.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable OBJDUMP EXECUTABLE ARCHITECTURE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DEXECUTABLE=... -DARCHITECTURE=... -P check_executable.cmake")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "${EXECUTABLE}: no import table found")
endif()
set(system_dlls advapi32.dll comctl32.dll gdi32.dll hid.dll kernel32.dll msvcrt.dll ole32.dll setupapi.dll
                shell32.dll user32.dll version.dll)
set(failures "")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower IN_LIST system_dlls)
    string(APPEND failures "  imports ${dll}, which is not a system DLL\n")
  endif()
endforeach()

file(STRINGS ${EXECUTABLE} architectures REGEX "processorArchitecture=\"[^\"]*\"")
if(NOT architectures MATCHES "processorArchitecture=\"${ARCHITECTURE}\"")
  string(APPEND failures "  the manifest does not name processorArchitecture=\"${ARCHITECTURE}\" (${architectures})\n")
endif()

if(DEFINED SUBSYSTEM)
  set(subsystem_number_console 3)
  set(subsystem_number_windows 2)
  string(REGEX MATCH "Subsystem[ \t]+0*([0-9]+)" found "${dump}")
  if(NOT CMAKE_MATCH_1 STREQUAL "${subsystem_number_${SUBSYSTEM}}")
    string(APPEND failures "  not a ${SUBSYSTEM} program (${found})\n")
  endif()
endif()

if(STRIPPED)
  execute_process(COMMAND ${OBJDUMP} -h -t ${EXECUTABLE} OUTPUT_VARIABLE sections)
  if(NOT sections MATCHES "SYMBOL TABLE:\nno symbols" OR sections MATCHES "\\.debug_")
    string(APPEND failures "  it is not stripped\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${EXECUTABLE}:\n${failures}")
endif()
string(REPLACE "DLL Name: " "" listed "${imports}")
string(REPLACE ";" ", " listed "${listed}")
if(STRIPPED)
  set(listed "${listed}; stripped")
endif()
message(STATUS "${EXECUTABLE}: ${ARCHITECTURE}, imports only ${listed}")
