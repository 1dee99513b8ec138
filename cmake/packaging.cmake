# The release packages, made by CPack from what `cmake --install` puts in place, so
# that every installed program is in them: on Linux the Debian package, on Windows
# the portable zip archive of the build's architecture. Their version is the
# project's. scripts/package.sh makes all of them.
set(USBRT_MAINTAINER "USB Reader Tool <packages@usbreadertool.org>")
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${PROJECT_BINARY_DIR}/packaging)

set(CPACK_PACKAGE_NAME usb-reader-tool)
set(CPACK_PACKAGE_VENDOR "USB Reader Tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure USB card readers that type card numbers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Release programs carry no symbols.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(USBRT_WINDOWS_ARCHITECTURE win64)
  else()
    set(USBRT_WINDOWS_ARCHITECTURE win32)
  endif()
  # Plain text for Notepad on every Windows version: CR LF line ends.
  configure_file(${packaging}/windows/README.txt.in ${generated}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${generated}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${generated}/README.txt ${generated}/LICENSE.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${USBRT_WINDOWS_ARCHITECTURE})
  # The archive unpacks into one folder of that name.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  include(GNUInstallDirs)
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})

  # The licence in the machine-readable copyright format: each line indented by a
  # space, an empty line as " .".
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
  set(USBRT_LICENSE_PARAGRAPHS)
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      set(line ".")
    endif()
    string(APPEND USBRT_LICENSE_PARAGRAPHS " ${line}\n")
  endforeach()
  string(STRIP "${USBRT_LICENSE_PARAGRAPHS}" USBRT_LICENSE_PARAGRAPHS)
  string(PREPEND USBRT_LICENSE_PARAGRAPHS " ")
  configure_file(${packaging}/linux/copyright.in ${generated}/copyright @ONLY)

  # The change log, compressed as Debian's tools would (no name, no time stamp).
  configure_file(${packaging}/linux/changelog.in ${generated}/changelog @ONLY)
  add_custom_command(OUTPUT ${generated}/changelog.gz
                     COMMAND gzip -9nkf ${generated}/changelog
                     DEPENDS ${generated}/changelog)
  add_custom_target(changelog ALL DEPENDS ${generated}/changelog.gz)
  install(FILES ${generated}/copyright ${generated}/changelog.gz DESTINATION ${doc_dir})

  # Maintainer scripts: udev applies the rule after an install; after a removal the
  # readers' HID devices, as the rule names them ("0003:VVVV:PPPP.*"), are bound anew.
  file(STRINGS ${packaging}/linux/70-usb-reader-tool.rules rule_lines REGEX "KERNELS==\"[^\"]+\"")
  set(reader_hid_devices)
  foreach(line IN LISTS rule_lines)
    string(REGEX REPLACE ".*KERNELS==\"([^\"]+)\".*" "\\1" device "${line}")
    list(APPEND reader_hid_devices "${device}")
  endforeach()
  list(JOIN reader_hid_devices "|" USBRT_READER_HID_DEVICES)
  foreach(script postinst postrm)
    configure_file(${packaging}/linux/${script}.in ${generated}/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE)
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${USBRT_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION non-free/utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://usbreadertool.org/)
  # CPack heads it with the summary.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "USB Reader Tool sets up USB card readers of the keyboard-output kind:\n"
      "readers that type the number of a card as keystrokes. Its form sends the\n"
      "card-number format, zero padding and Enter after the number to a reader,\n"
      "with power saving to the reader configured by feature reports, and the\n"
      "sector, block, key and start address of sector mode to the readers\n"
      "configured by output reports, or restores the factory configuration. The\n"
      "card types read and keyboard output are shown on the form only: no reader\n"
      "is sent them. readerctl configures every attached reader from the command\n"
      "line. A udev rule lets the user at the computer open the three supported\n"
      "readers, and no other device.")
  # The dependencies are those of the programs' shared libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${generated}/postinst ${generated}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()

include(CPack)
