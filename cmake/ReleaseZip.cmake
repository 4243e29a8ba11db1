# The release for racers: both Windows programs and README.txt in one zip,
# "Ombrel Link <version> for Windows.zip" in the build folder, made by the
# target release-zip (part of every Windows build). The files sit at the top
# of the zip: Windows' Extract All puts them into a folder of the zip's name.
set(OMBREL_RELEASE_NAME "Ombrel Link ${PROJECT_VERSION} for Windows")
set(OMBREL_RELEASE_ZIP "${CMAKE_BINARY_DIR}/${OMBREL_RELEASE_NAME}.zip")
set(release_stage "${CMAKE_BINARY_DIR}/release")
# Notepad before Windows 10 shows only CR LF line ends.
configure_file(${CMAKE_SOURCE_DIR}/res/README.txt.in ${CMAKE_BINARY_DIR}/release-readme/README.txt
  @ONLY NEWLINE_STYLE CRLF)
add_custom_command(OUTPUT ${OMBREL_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${release_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${release_stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ombrel-link> $<TARGET_FILE:ombrel-link-gui>
    ${CMAKE_BINARY_DIR}/release-readme/README.txt ${release_stage}
  # The debugging information stays in the build folder's copies.
  COMMAND ${CMAKE_STRIP} --strip-all ${release_stage}/$<TARGET_FILE_NAME:ombrel-link>
    ${release_stage}/$<TARGET_FILE_NAME:ombrel-link-gui>
  COMMAND ${CMAKE_COMMAND} -E rm -f ${OMBREL_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${release_stage}
    ${CMAKE_COMMAND} -E tar cf ${OMBREL_RELEASE_ZIP} --format=zip
      $<TARGET_FILE_NAME:ombrel-link-gui> $<TARGET_FILE_NAME:ombrel-link> README.txt
  DEPENDS ombrel-link ombrel-link-gui ${CMAKE_BINARY_DIR}/release-readme/README.txt
  COMMENT "Packing ${OMBREL_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(release-zip ALL DEPENDS ${OMBREL_RELEASE_ZIP})
