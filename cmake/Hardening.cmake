# The hardening a Debian package is built with, as dpkg-buildflags gives it
# with every hardening feature on: fortified functions (-D_FORTIFY_SOURCE),
# the stack protector, format checks, and a read-only relocation table bound
# at start (-z relro -z now). Optimisation and debugging flags stay the build
# type's. Native optimised builds only: the sanitizer and fuzzing builds
# (Debug) check memory their own way, and the Windows build has no such
# flags. Without dpkg-buildflags (no dpkg-dev) nothing is added.
if(WIN32 OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: the build is not hardened")
  return()
endif()

function(ombrel_buildflags out what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
    ${DPKG_BUILDFLAGS} --get ${what} OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The build type chooses -O and -g; file-prefix maps are for reproducible
  # archive builds, not for a developer's build folder.
  list(FILTER flags EXCLUDE REGEX "^(-O.*|-g.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()
ombrel_buildflags(hardening_cpp CPPFLAGS)
ombrel_buildflags(hardening_cxx CXXFLAGS)
ombrel_buildflags(hardening_ld LDFLAGS)
target_compile_options(ombrel_platform INTERFACE ${hardening_cpp} ${hardening_cxx})
target_link_options(ombrel_platform INTERFACE ${hardening_ld})
message(STATUS "Hardening: ${hardening_cpp} ${hardening_cxx} ${hardening_ld}")
