# The Debian package of the Linux program, built by CPack from the install
# rules here: `cmake --build --preset linux --target deb` writes
# package/ombrel-link_VERSION_ARCH.deb into the build folder. It holds the
# program (/usr/bin/ombrel-link), a desktop launcher that starts the tray,
# the bolt as hicolor icons drawn at build time by our own bolt-icons, and
# the documents. scripts/deb-check.sh checks, installs and removes it.

# The filled bolt (the "found" kind) is the program's icon.
set(OMBREL_ICON_SIZES 16 22 24 32 48 64 128 256)
set(OMBREL_ICON_DIR ${CMAKE_BINARY_DIR}/package-icons)
set(icon_files)
foreach(size IN LISTS OMBREL_ICON_SIZES)
  list(APPEND icon_files ${OMBREL_ICON_DIR}/found-${size}.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND bolt-icons ${OMBREL_ICON_DIR} ${OMBREL_ICON_SIZES}
  DEPENDS bolt-icons
  COMMENT "Drawing the bolt icons for the package"
  VERBATIM)
add_custom_target(package-icons ALL DEPENDS ${icon_files})

configure_file(${CMAKE_SOURCE_DIR}/res/ombrel-link.desktop.in ${CMAKE_BINARY_DIR}/ombrel-link.desktop @ONLY)

install(TARGETS ombrel-link RUNTIME DESTINATION bin)
install(FILES ${CMAKE_BINARY_DIR}/ombrel-link.desktop DESTINATION share/applications)
foreach(size IN LISTS OMBREL_ICON_SIZES)
  install(FILES ${OMBREL_ICON_DIR}/found-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
    RENAME ombrel-link.png)
endforeach()
# The README with the pictures and guides it links to, in the same places.
install(FILES README.md DESTINATION share/doc/ombrel-link)
install(DIRECTORY docs/ DESTINATION share/doc/ombrel-link/docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(OMBREL_PACKAGE_MAINTAINER "Ombrel Link developers <link@${OMBREL_SITE_HOST}>"
  CACHE STRING "The Debian package's Maintainer field")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrel-link)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reads MyChron kart logger sessions over the logger's Wi-Fi")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Ombrel Link reads the sessions a MyChron kart data logger has recorded, straight\n"
  "over the logger's own Wi-Fi, and saves them on the computer or hands them to\n"
  "the ${OMBREL_SITE_HOST} website open in the browser. It only ever reads from the\n"
  "logger. Commands: list, get, serve, diagnose and tray.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OMBREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.${OMBREL_SITE_HOST}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library packages the program needs, worked out by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening files and addresses goes through xdg-open; the tray needs a
# session bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, dbus-user-session | dbus-x11")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS ombrel-link package-icons
  COMMENT "Building the Debian package"
  VERBATIM)
