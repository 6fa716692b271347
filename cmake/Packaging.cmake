# What a Linux user installs: the programs, the menu entry and its icon, the
# software centre's metadata, the udev rule that gives the recorder's port to
# the user at the seat and keeps ModemManager away, manual pages; and the
# Debian package made of them by CPack (scripts/package).
install(FILES data/climbotrix-reader.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/climbotrix-reader.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# What software centres (GNOME Software, KDE Discover) show of the program.
install(FILES data/org.example.climbotrix_reader.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Where udev looks for the rules of packages (the /lib of Debian 12).
set(CLIMBOTRIX_UDEV_RULES_DIR "/lib/udev/rules.d" CACHE PATH "Where the udev rule is installed")
install(FILES contrib/60-climbotrix.rules DESTINATION ${CLIMBOTRIX_UDEV_RULES_DIR})

# Manual pages and the changelog compressed, as Debian wants them.
set(compressed)
foreach(page climbotrix-reader climbotrix-report climbotrix-download)
  list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/data/man/${page}.1 > ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz
    DEPENDS data/man/${page}.1 VERBATIM)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DEPENDS packaging/changelog VERBATIM)
add_custom_target(climbotrix-docs ALL DEPENDS ${compressed} ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/climbotrix-reader)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME climbotrix-reader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Climbotrix reader developers <climbotrix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reads the memory of a Climbotrix flight recorder")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A window, climbotrix-reader, copies the whole memory of a Climbotrix
barometric flight recorder over its FTDI USB serial link and saves it as a
text report of the flights or as a raw dump. climbotrix-report turns a
dump into the report, a page of barograms or CSV; climbotrix-download
reads the recorder from a console and explains a recorder not found.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the programs link, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
