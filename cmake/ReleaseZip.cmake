# The release for racers, in two forms beside each other in the build folder,
# both made by every Windows build:
# - "Ombrel Link <version> for Windows.zip" (target release-zip): both
#   programs, README.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt and the Wi-Fi
#   guide MYCHRON_WIFI.txt at the top
#   of the zip (Windows' Extract All puts them into a folder of the zip's
#   name);
# - "Ombrel Link <version> Setup.exe" (target installer, cmake/Installer.cmake),
#   the per-user installer of the same files.
# The programs are stripped and, when a certificate is given at build time
# (OMBREL_SIGN_PFX and OMBREL_SIGN_PASSWORD, see scripts/sign-windows.sh),
# signed; so is the installer.
set(OMBREL_RELEASE_NAME "Ombrel Link ${PROJECT_VERSION} for Windows")
set(OMBREL_RELEASE_ZIP "${CMAKE_BINARY_DIR}/${OMBREL_RELEASE_NAME}.zip")
set(OMBREL_RELEASE_STAGE "${CMAKE_BINARY_DIR}/release")
set(OMBREL_SIGN bash ${CMAKE_SOURCE_DIR}/scripts/sign-windows.sh)
# The texts beside the programs. Notepad before Windows 10 shows only CR LF
# line ends.
set(release_texts ${CMAKE_BINARY_DIR}/release-texts)
configure_file(${CMAKE_SOURCE_DIR}/res/README.txt.in ${release_texts}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${release_texts}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt ${release_texts}/THIRD-PARTY-NOTICES.txt @ONLY
  NEWLINE_STYLE CRLF)
# The Wi-Fi guide, where the program's help says it is: beside the programs.
configure_file(${CMAKE_SOURCE_DIR}/docs/MYCHRON_WIFI.md ${release_texts}/MYCHRON_WIFI.txt @ONLY NEWLINE_STYLE CRLF)
set(OMBREL_RELEASE_TEXTS README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt MYCHRON_WIFI.txt)
list(TRANSFORM OMBREL_RELEASE_TEXTS PREPEND ${release_texts}/ OUTPUT_VARIABLE release_text_files)
add_custom_command(OUTPUT ${OMBREL_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${OMBREL_RELEASE_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OMBREL_RELEASE_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ombrel-link> $<TARGET_FILE:ombrel-link-gui>
    ${release_text_files} ${OMBREL_RELEASE_STAGE}
  # The debugging information stays in the build folder's copies.
  COMMAND ${CMAKE_STRIP} --strip-all ${OMBREL_RELEASE_STAGE}/$<TARGET_FILE_NAME:ombrel-link>
    ${OMBREL_RELEASE_STAGE}/$<TARGET_FILE_NAME:ombrel-link-gui>
  COMMAND ${OMBREL_SIGN} ${OMBREL_RELEASE_STAGE}/$<TARGET_FILE_NAME:ombrel-link>
    ${OMBREL_RELEASE_STAGE}/$<TARGET_FILE_NAME:ombrel-link-gui>
  COMMAND ${CMAKE_COMMAND} -E rm -f ${OMBREL_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${OMBREL_RELEASE_STAGE}
    ${CMAKE_COMMAND} -E tar cf ${OMBREL_RELEASE_ZIP} --format=zip
      $<TARGET_FILE_NAME:ombrel-link-gui> $<TARGET_FILE_NAME:ombrel-link> ${OMBREL_RELEASE_TEXTS}
  DEPENDS ombrel-link ombrel-link-gui ${release_text_files} ${CMAKE_SOURCE_DIR}/scripts/sign-windows.sh
  COMMENT "Packing ${OMBREL_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(release-zip ALL DEPENDS ${OMBREL_RELEASE_ZIP})

# The logger simulator for the site's developers: "MyChron simulator
# <version> for Windows.zip" (target sim-zip), with mychron-sim.exe and a
# README.txt at the top of the zip, and beside them the bridge's interface
# as the site's developers read it: BRIDGE_API.md, its contract openapi.yaml
# and the example page example/index.html.
set(OMBREL_SIM_RELEASE_NAME "MyChron simulator ${PROJECT_VERSION} for Windows")
set(OMBREL_SIM_ZIP "${CMAKE_BINARY_DIR}/${OMBREL_SIM_RELEASE_NAME}.zip")
set(OMBREL_SIM_STAGE "${CMAKE_BINARY_DIR}/release-sim")
configure_file(${CMAKE_SOURCE_DIR}/res/mychron-sim-README.txt.in ${release_texts}/sim/README.txt @ONLY
  NEWLINE_STYLE CRLF)
add_custom_command(OUTPUT ${OMBREL_SIM_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${OMBREL_SIM_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OMBREL_SIM_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:mychron-sim> ${release_texts}/sim/README.txt
    ${CMAKE_SOURCE_DIR}/docs/BRIDGE_API.md ${CMAKE_SOURCE_DIR}/docs/openapi.yaml ${OMBREL_SIM_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/docs/example ${OMBREL_SIM_STAGE}/example
  COMMAND ${CMAKE_STRIP} --strip-all ${OMBREL_SIM_STAGE}/$<TARGET_FILE_NAME:mychron-sim>
  COMMAND ${OMBREL_SIGN} ${OMBREL_SIM_STAGE}/$<TARGET_FILE_NAME:mychron-sim>
  COMMAND ${CMAKE_COMMAND} -E rm -f ${OMBREL_SIM_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${OMBREL_SIM_STAGE}
    ${CMAKE_COMMAND} -E tar cf ${OMBREL_SIM_ZIP} --format=zip $<TARGET_FILE_NAME:mychron-sim> README.txt
      BRIDGE_API.md openapi.yaml example/index.html
  DEPENDS mychron-sim ${release_texts}/sim/README.txt ${CMAKE_SOURCE_DIR}/scripts/sign-windows.sh
    ${CMAKE_SOURCE_DIR}/docs/BRIDGE_API.md ${CMAKE_SOURCE_DIR}/docs/openapi.yaml ${CMAKE_SOURCE_DIR}/docs/example/index.html
  COMMENT "Packing ${OMBREL_SIM_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(sim-zip ALL DEPENDS ${OMBREL_SIM_ZIP})

include(${CMAKE_CURRENT_LIST_DIR}/Installer.cmake)
