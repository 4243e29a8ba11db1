# Platform settings shared by every target: one interface library that carries
# the definitions and system libraries, and a helper that turns an executable
# into a Windows program with its subsystem, version resource and manifest.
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
endif()

function(ombrel_windows_program target subsystem rc)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/${rc})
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
