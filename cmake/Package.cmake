# The Debian package of the Linux program, built by CPack from the install
# rules here: `cmake --build --preset linux --target deb` writes
# package/ombrel-link_VERSION_ARCH.deb into the build folder. It holds the
# program (/usr/bin/ombrel-link), a desktop launcher that starts the tray
# (app.ombrel.Link.desktop) and its AppStream metadata, the bolt as hicolor
# icons drawn at build time by our own bolt-icons, and the documents with the
# machine-readable copyright and the changelog that Debian policy asks for.
# scripts/deb-check.sh checks it with lintian, installs and removes it.
# A second package, mychron-sim, holds the logger simulator with its manual
# page, for the site's developers (scripts/sim-deb-check.sh checks it): the
# install rules below belong to the component "link" unless they name "sim".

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

set(OMBREL_PACKAGE_MAINTAINER "Ombrel Link developers <link@${OMBREL_SITE_HOST}>"
  CACHE STRING "The Debian package's Maintainer field")
set(package_files ${CMAKE_BINARY_DIR}/package-files)
configure_file(${CMAKE_SOURCE_DIR}/res/app.ombrel.Link.desktop.in ${package_files}/app.ombrel.Link.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/res/app.ombrel.Link.metainfo.xml.in ${package_files}/app.ombrel.Link.metainfo.xml
  @ONLY)

# The copyright file in Debian's machine-readable form, with the licence text
# of LICENSE (after its copyright line) as a DEP-5 licence paragraph: each
# line indented by one space, an empty line written as " .".
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE licence_lines)
list(FIND licence_lines "Copyright (c) The Ombrel Link authors" at)
math(EXPR at "${at} + 1")
list(SUBLIST licence_lines ${at} -1 licence_lines)
list(POP_FRONT licence_lines)  # the empty line after the copyright line
list(TRANSFORM licence_lines PREPEND " ")
list(TRANSFORM licence_lines REPLACE "^ $" " .")
list(JOIN licence_lines "\n" OMBREL_EXPAT_TEXT)
file(STRINGS ${NLOHMANN_JSON_INCLUDE}/nlohmann/json.hpp json_version REGEX "version [0-9]+\\.[0-9]+\\.[0-9]+" LIMIT_COUNT 1)
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" OMBREL_JSON_VERSION "${json_version}")
configure_file(${CMAKE_SOURCE_DIR}/res/debian/copyright.in ${package_files}/copyright @ONLY)
# The changelog, compressed as policy asks: gzip -9, without a name or time
# stamp inside, so the same sources give the same package. The package is
# native (its version has no Debian revision), so policy names it
# changelog.gz, not changelog.Debian.gz.
configure_file(${CMAKE_SOURCE_DIR}/res/debian/changelog.in ${package_files}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${package_files}/changelog COMMAND_ERROR_IS_FATAL ANY)

# The manual page ombrel-link(1), written from the help texts at build time.
set(OMBREL_MAN_PAGE ${CMAKE_BINARY_DIR}/man/ombrel-link.1)
add_custom_command(OUTPUT ${OMBREL_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ombrel-link-man ${OMBREL_MAN_PAGE}
  COMMAND gzip -9nf ${OMBREL_MAN_PAGE}
  DEPENDS ombrel-link-man
  COMMENT "Writing the manual page ombrel-link(1)"
  VERBATIM)
add_custom_target(man-page ALL DEPENDS ${OMBREL_MAN_PAGE}.gz)

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME link)
install(TARGETS ombrel-link RUNTIME DESTINATION bin)
install(FILES ${OMBREL_MAN_PAGE}.gz DESTINATION share/man/man1)
# Stripped as Debian's own packages are: no symbols, and neither the
# compiler's .comment nor the .note section (lintian asks for both).
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/ombrel-link\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${package_files}/app.ombrel.Link.desktop DESTINATION share/applications)
install(FILES ${package_files}/app.ombrel.Link.metainfo.xml DESTINATION share/metainfo)
foreach(size IN LISTS OMBREL_ICON_SIZES)
  install(FILES ${OMBREL_ICON_DIR}/found-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
    RENAME ombrel-link.png)
endforeach()
# The README with the pictures and guides it links to, in the same places.
install(FILES README.md THIRD-PARTY-NOTICES.txt ${package_files}/copyright ${package_files}/changelog.gz
  DESTINATION share/doc/ombrel-link)
install(DIRECTORY docs/ DESTINATION share/doc/ombrel-link/docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrel-link)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reads MyChron kart logger sessions over the logger's Wi-Fi")
# Each line of the extended description gets a leading space in the control
# file: with it, every line stays within 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Ombrel Link reads the sessions a MyChron kart data logger has recorded,\n"
  "straight over the logger's own Wi-Fi, and saves them on the computer or hands\n"
  "them to the ${OMBREL_SITE_HOST} website open in the browser. It only ever reads\n"
  "from the logger. Commands: list, get, serve, diagnose and tray.\n"
  ".\n"
  "The tray application shows a bolt in the desktop's notification area\n"
  "(StatusNotifierItem): GNOME needs the AppIndicator extension for it.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OMBREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.${OMBREL_SITE_HOST}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library packages the program needs, worked out by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening files and addresses goes through xdg-open; the tray needs a
# session bus; message boxes are drawn by zenity or kdialog (xmessage is the
# plain fallback). GNOME shows no notification area without the extension.
set(CPACK_DEBIAN_LINK_PACKAGE_RECOMMENDS "xdg-utils, dbus-user-session | dbus-x11, zenity | kdialog")
set(CPACK_DEBIAN_LINK_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The simulator's package: the program, its manual page written from its
# --help, the documents policy asks for, and the bridge's interface for the
# site's developers (BRIDGE_API.md, openapi.yaml, the example page).
set(OMBREL_SIM_MAN_PAGE ${CMAKE_BINARY_DIR}/man/mychron-sim.1)
add_custom_command(OUTPUT ${OMBREL_SIM_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/mychron-sim/man_page.py $<TARGET_FILE:mychron-sim>
    ${PROJECT_VERSION} ${OMBREL_SIM_MAN_PAGE}
  COMMAND gzip -9nf ${OMBREL_SIM_MAN_PAGE}
  DEPENDS mychron-sim ${CMAKE_SOURCE_DIR}/tools/mychron-sim/man_page.py
  COMMENT "Writing the manual page mychron-sim(1)"
  VERBATIM)
add_custom_target(sim-man-page ALL DEPENDS ${OMBREL_SIM_MAN_PAGE}.gz)
configure_file(${CMAKE_SOURCE_DIR}/res/debian/mychron-sim.changelog.in ${package_files}/mychron-sim/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${package_files}/mychron-sim/changelog COMMAND_ERROR_IS_FATAL ANY)
install(TARGETS mychron-sim RUNTIME DESTINATION bin COMPONENT sim)
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/mychron-sim\" COMMAND_ERROR_IS_FATAL ANY)" COMPONENT sim)
install(FILES ${OMBREL_SIM_MAN_PAGE}.gz DESTINATION share/man/man1 COMPONENT sim)
install(FILES ${package_files}/copyright ${package_files}/mychron-sim/changelog.gz docs/BRIDGE_API.md docs/openapi.yaml
  DESTINATION share/doc/mychron-sim COMPONENT sim)
install(FILES docs/example/index.html DESTINATION share/doc/mychron-sim/example COMPONENT sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL link sim)
set(CPACK_DEBIAN_LINK_PACKAGE_NAME ombrel-link)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME mychron-sim)
set(CPACK_COMPONENT_LINK_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_COMPONENT_SIM_DESCRIPTION
  "MyChron kart logger simulator, for trying Ombrel Link without a kart\n"
  "mychron-sim answers on 127.0.0.1 as a MyChron kart data logger does over its\n"
  "Wi-Fi: the logger's framed protocol on TCP and its keepalive on UDP. It\n"
  "serves generated sessions or a folder of session files, and can drop, stall\n"
  "or garble a transfer on purpose. At start it prints the command that points\n"
  "ombrel-link at it. For the developers of the ${OMBREL_SITE_HOST} website and\n"
  "of Ombrel Link.")
string(JOIN "" CPACK_COMPONENT_SIM_DESCRIPTION ${CPACK_COMPONENT_SIM_DESCRIPTION})
# Each package's first description line is its own summary: CPack puts
# CPACK_PACKAGE_DESCRIPTION_SUMMARY above every component's description
# unless it is left at CPack's default.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
include(CPack)

add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS ombrel-link package-icons man-page mychron-sim sim-man-page
  COMMENT "Building the Debian packages"
  VERBATIM)
