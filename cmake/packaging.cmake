# The release packages, made by CPack from what `cmake --install` puts in place, so
# that every installed program is in them: on Linux the Debian packages, on Windows
# the portable zip archive of the build's architecture. Their version is the
# project's. scripts/package.sh makes all of them.
set(USBRT_MAINTAINER "USB Reader Tool <packages@usbreadertool.org>")
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${PROJECT_BINARY_DIR}/packaging)

set(CPACK_PACKAGE_NAME usb-reader-tool)
set(CPACK_PACKAGE_VENDOR "USB Reader Tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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

  # Two Debian packages, made from the install components of the same name:
  # readerctl (the command-line program and the udev rule, with no graphical
  # library) and the desktop program's, which depends on it for the rule.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_READERCTL_PACKAGE_NAME readerctl)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
  set(CPACK_COMPONENT_DESKTOP_DEPENDS readerctl)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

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

  # usbrt_install_gzipped(<file> <destination> <component>): installs <file>
  # compressed as Debian's tools would (no name, no time stamp), as <file>.gz.
  function(usbrt_install_gzipped file destination component)
    string(MAKE_C_IDENTIFIER "gzip ${component} ${file}" target)
    add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nkf ${file} DEPENDS ${file})
    add_custom_target(${target} ALL DEPENDS ${file}.gz)
    install(FILES ${file}.gz DESTINATION ${destination} COMPONENT ${component})
  endfunction()

  # usbrt_package_documents(<component> <package> <change>): the package's folder
  # under doc/ with the copyright, the change log (<change> the release's entry) and
  # its README (packaging/linux/README.<package>), and its manual page
  # (packaging/linux/<package>.1.in, the version filled in).
  function(usbrt_package_documents component package change)
    set(folder ${generated}/${package})
    set(USBRT_PACKAGE ${package})
    set(USBRT_CHANGE "${change}")
    configure_file(${packaging}/linux/changelog.in ${folder}/changelog @ONLY)
    configure_file(${packaging}/linux/${package}.1.in ${folder}/${package}.1 @ONLY)
    usbrt_install_gzipped(${folder}/changelog ${CMAKE_INSTALL_DATADIR}/doc/${package} ${component})
    usbrt_install_gzipped(${folder}/${package}.1 ${CMAKE_INSTALL_MANDIR}/man1 ${component})
    install(FILES ${generated}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    install(FILES ${packaging}/linux/README.${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            RENAME README COMPONENT ${component})
  endfunction()

  string(CONCAT change
      "readerctl, which configures the three supported card\n"
      "    readers from the command line, and the udev rule that lets the user at the\n"
      "    computer open them.")
  usbrt_package_documents(readerctl readerctl "${change}")
  if(USBRT_WITH_QT)
    string(CONCAT change
        "the form for the three supported card readers; the udev\n"
        "    rule that lets the user at the computer open them comes with readerctl.")
    usbrt_package_documents(desktop ${CPACK_PACKAGE_NAME} "${change}")
    # The demo program, with its own manual page.
    configure_file(${packaging}/linux/usb-reader-tool-demo.1.in ${generated}/usb-reader-tool-demo.1 @ONLY)
    usbrt_install_gzipped(${generated}/usb-reader-tool-demo.1 ${CMAKE_INSTALL_MANDIR}/man1 desktop)
  endif()

  # readerctl's completions, where each shell looks for them: bash-completion's
  # folder (for this prefix), zsh's and fish's folders for packaged completions.
  find_package(PkgConfig QUIET)
  set(bash_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  if(PKG_CONFIG_FOUND)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --define-variable=datadir=${CMAKE_INSTALL_FULL_DATADIR}
                            --variable=completionsdir bash-completion
                    OUTPUT_VARIABLE completionsdir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(completionsdir)
      set(bash_completions ${completionsdir})
    endif()
  endif()
  set(completions ${packaging}/linux/completions)
  install(FILES ${completions}/readerctl.bash DESTINATION ${bash_completions} RENAME readerctl COMPONENT readerctl)
  install(FILES ${completions}/_readerctl DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          COMPONENT readerctl)
  install(FILES ${completions}/readerctl.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
          COMPONENT readerctl)
  # The JSON Schema of readerctl's --json documents.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/readerctl.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/readerctl
          COMPONENT readerctl)

  # The station service: its unit, the group of the readers' nodes (made by
  # systemd-sysusers) and an example of its options.
  configure_file(${packaging}/linux/readerctl-station.service.in ${generated}/readerctl-station.service @ONLY)
  install(FILES ${generated}/readerctl-station.service DESTINATION lib/systemd/system COMPONENT readerctl)
  install(FILES ${packaging}/linux/readerctl.sysusers DESTINATION lib/sysusers.d RENAME readerctl.conf
          COMPONENT readerctl)
  install(FILES ${packaging}/linux/station.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/readerctl/examples
          COMPONENT readerctl)

  # Maintainer scripts of readerctl, whose package holds the udev rule: udev applies
  # the rule after an install; after a removal the readers' HID devices, as the rule
  # names them ("0003:VVVV:PPPP.*"), are bound anew.
  file(STRINGS ${packaging}/linux/70-usb-reader-tool.rules rule_lines REGEX "KERNELS==\"[^\"]+\"")
  set(reader_hid_devices)
  foreach(line IN LISTS rule_lines)
    string(REGEX REPLACE ".*KERNELS==\"([^\"]+)\".*" "\\1" device "${line}")
    list(APPEND reader_hid_devices "${device}")
  endforeach()
  list(JOIN reader_hid_devices "|" USBRT_READER_HID_DEVICES)
  foreach(script postinst prerm postrm)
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
  # The first line is the summary.
  string(CONCAT CPACK_DEBIAN_READERCTL_DESCRIPTION
      "configure USB card readers that type card numbers, from the command line\n"
      "readerctl configures USB card readers of the keyboard-output kind, readers\n"
      "that type the number of a card as keystrokes, by the dozen: every reader\n"
      "attached, or each one as it is plugged in. It sends the card-number format,\n"
      "zero padding and Enter after the number, with power saving to the reader\n"
      "configured by feature reports, and the sector, block, key and start address\n"
      "of sector mode to the readers configured by output reports, or restores the\n"
      "factory configuration. Profiles keep a site's configuration; JSON output\n"
      "serves scripts.\n"
      "\n"
      "This package holds readerctl, its manual page, its bash, zsh and fish\n"
      "completions, and the udev rule that lets the user at the computer open the\n"
      "three supported readers, and no other device. It needs no graphical\n"
      "library; the desktop program is in the usb-reader-tool package.")
  string(CONCAT CPACK_DEBIAN_DESKTOP_DESCRIPTION
      "configure USB card readers that type card numbers, on the desktop\n"
      "USB Reader Tool sets up USB card readers of the keyboard-output kind:\n"
      "readers that type the number of a card as keystrokes. Its form sends the\n"
      "card-number format, zero padding and Enter after the number to a reader,\n"
      "with power saving to the reader configured by feature reports, and the\n"
      "sector, block, key and start address of sector mode to the readers\n"
      "configured by output reports, or restores the factory configuration. The\n"
      "card types read and keyboard output are shown on the form only: no reader\n"
      "is sent them.\n"
      "\n"
      "This package holds the desktop program (Qt), its menu entry, AppStream\n"
      "metainfo, icons and manual page, and usb-reader-tool-demo, the form with a\n"
      "simulated reader, to be tried without one. It pulls in the readerctl\n"
      "package, which holds the udev rule that lets the user at the computer open\n"
      "the three supported readers, and readerctl, which configures every attached\n"
      "reader from the command line.")
  # The dependencies are those of the programs' shared libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_READERCTL_PACKAGE_CONTROL_EXTRA ${generated}/postinst ${generated}/prerm ${generated}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  # readerctl and the udev rule came with the desktop program's package before
  # this release: an upgrade hands them over.
  set(CPACK_DEBIAN_READERCTL_PACKAGE_BREAKS "${CPACK_PACKAGE_NAME} (<< ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_READERCTL_PACKAGE_REPLACES "${CPACK_PACKAGE_NAME} (<< ${PROJECT_VERSION})")
endif()

include(CPack)
