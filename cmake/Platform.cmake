# Platform settings shared by every target: one interface library that carries
# the definitions and system libraries, and a helper that turns an executable
# into a Windows program with its subsystem, icon, version resource and
# manifest.
add_library(ombrel_platform INTERFACE)

if(WIN32)
  enable_language(RC)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${CMAKE_SOURCE_DIR}/res")
  target_compile_definitions(ombrel_platform INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00
    __USE_MINGW_ANSI_STDIO=1)
  target_link_libraries(ombrel_platform INTERFACE
    ws2_32 iphlpapi shell32 ole32 uuid advapi32 user32 gdi32 comctl32)
  # Fully static: the programs must run from a folder with nothing beside them.
  target_link_options(ombrel_platform INTERFACE -static -static-libgcc -static-libstdc++)
  set(ZLIB_USE_STATIC_LIBS ON)

  # How the build and the tests run a Windows program here: under Wine, with
  # a prefix and a home folder of the build's own (Wine would otherwise write
  # into the real home and link its Downloads there).
  set(OMBREL_WINE_HOME ${CMAKE_BINARY_DIR}/wine-home)
  set(OMBREL_WINE_ENV HOME=${OMBREL_WINE_HOME} WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
      WINEDLLOVERRIDES=winemenubuilder.exe=d)
  file(MAKE_DIRECTORY ${OMBREL_WINE_HOME})

  # The programs' icon: the filled bolt at the sizes Explorer, the taskbar and
  # the Start menu pick from, written at build time by our own ICO writer
  # (bolt-icons, run under Wine with no display) and compiled in by the .rc
  # files as icon group 1, the one Explorer shows.
  set(OMBREL_PROGRAM_ICON_SIZES 16 20 24 32 40 48 64 256)
  set(OMBREL_PROGRAM_ICON_DIR ${CMAKE_BINARY_DIR}/program-icon)
  set(OMBREL_PROGRAM_ICON ${OMBREL_PROGRAM_ICON_DIR}/ombrel-link.ico)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${OMBREL_PROGRAM_ICON_DIR}")
  add_custom_command(OUTPUT ${OMBREL_PROGRAM_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OMBREL_PROGRAM_ICON_DIR}
    COMMAND env -u DISPLAY ${OMBREL_WINE_ENV} /usr/lib/wine/wine64 $<TARGET_FILE:bolt-icons>
      --ico ${OMBREL_PROGRAM_ICON} ${OMBREL_PROGRAM_ICON_SIZES}
    DEPENDS bolt-icons
    COMMENT "Drawing the programs' icon"
    VERBATIM)
  add_custom_target(program-icon DEPENDS ${OMBREL_PROGRAM_ICON})
endif()

function(ombrel_windows_program target subsystem rc)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/${rc})
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/${rc} APPEND PROPERTY OBJECT_DEPENDS ${OMBREL_PROGRAM_ICON})
  add_dependencies(${target} program-icon)
  if(subsystem STREQUAL "GUI")
    target_link_options(${target} PRIVATE -mwindows)
  else()
    target_link_options(${target} PRIVATE -mconsole)
  endif()
  if(CMAKE_OBJDUMP)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${target}>
        -P ${CMAKE_SOURCE_DIR}/cmake/CheckImports.cmake
      VERBATIM)
  endif()
endfunction()
