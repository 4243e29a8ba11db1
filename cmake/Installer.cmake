# The per-user installer "Ombrel Link <version> Setup.exe" (target installer,
# part of every Windows build), made by NSIS (Debian's nsis, makensis) from
# res/installer/ombrel-link.nsi.in and the release's staged files; the
# uninstaller in it and the installer are signed when a certificate is given. Without makensis there is no installer,
# and the installer test says so.
find_program(MAKENSIS makensis)
set(OMBREL_INSTALLER "${CMAKE_BINARY_DIR}/Ombrel Link ${PROJECT_VERSION} Setup.exe")
if(NOT MAKENSIS)
  message(WARNING "makensis not found (Debian package nsis): the Windows installer is not built")
  return()
endif()
set(installer_script ${CMAKE_BINARY_DIR}/installer/ombrel-link.nsi)
configure_file(${CMAKE_SOURCE_DIR}/res/installer/ombrel-link.nsi.in ${installer_script} @ONLY)
add_custom_command(OUTPUT ${OMBREL_INSTALLER}
  COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 ${installer_script}
  DEPENDS ${OMBREL_RELEASE_ZIP} ${installer_script} ${OMBREL_PROGRAM_ICON} ${CMAKE_SOURCE_DIR}/scripts/sign-windows.sh
  COMMENT "Building the installer: Ombrel Link ${PROJECT_VERSION} Setup.exe"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${OMBREL_INSTALLER})
