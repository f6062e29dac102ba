# The installed layout and the Debian package (`make package`):
#   bin/orlo-desktop                                   the program (window module built in)
#   lib/orlo-desktop/orlo-keeper                       what a contained command runs under
#   lib/orlo-desktop/sherpa-onnx/                      speech libraries (sherpa-onnx, ONNX Runtime)
#   share/orlo-desktop/mcp-servers/                    the shipped tool-server scripts' folder
#   share/applications/ca.vantel.orlo-desktop.desktop  launcher entry
#   share/icons/hicolor/<size>/apps/                   icons
#   share/metainfo/ca.vantel.orlo-desktop.metainfo.xml AppStream description
# The program finds its private folders from its own path, so the tree may be moved.
include(GNUInstallDirs)
set(ORLO_APP_ID ca.vantel.orlo-desktop)

install(TARGETS orlo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS orlo-keeper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/orlo-desktop)
install(FILES ${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so ${SHERPA_ONNX_DIR}/libonnxruntime.so
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/orlo-desktop/sherpa-onnx)
# The speech libraries come with their symbols; an installed copy does not need them.
install(CODE "
  foreach(lib libsherpa-onnx-c-api.so libonnxruntime.so)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/orlo-desktop/sherpa-onnx/\${lib}\")
  endforeach()")
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/orlo-desktop/mcp-servers)

install(FILES packaging/${ORLO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(pair 16x16:16x16 32x32:32x32 128x128:128x128 128x128@2x:256x256)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES icons/${file}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME ${ORLO_APP_ID}.png)
endforeach()
string(TIMESTAMP ORLO_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(packaging/${ORLO_APP_ID}.metainfo.xml.in ${CMAKE_BINARY_DIR}/${ORLO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${ORLO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian's own files of a package: the copyright notice and a compressed changelog.
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orlo-desktop)
set(CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${CHANGELOG_GZ}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian > ${CHANGELOG_GZ}
  DEPENDS packaging/changelog.Debian VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CHANGELOG_GZ})
install(FILES ${CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orlo-desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orlo-desktop)
set(CPACK_PACKAGE_VERSION ${ORLO_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantel")
set(CPACK_PACKAGE_CONTACT "ORLO Desktop team <desktop@vantel.ca>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop assistant for ORLO clients, sites and products")
set(CPACK_PACKAGE_DESCRIPTION "ORLO Desktop keeps track of the clients, sites and subscribed
products of an ORLO account, chats through local or cloud models with tools,
keeps the business data cached and in sync, and runs background tasks and
automations.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vantel.ca/orlo")
# Libraries come from dpkg-shlibdeps (cmake/cpack_options.cmake.in); the programs it starts are
# named here: git (workspaces), xdg-utils (opening files and links), Node.js (the shipped tool
# servers run under node).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, xdg-utils, nodejs")
set(CPACK_STRIP_FILES ON)
configure_file(cmake/cpack_options.cmake.in ${CMAKE_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_options.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
