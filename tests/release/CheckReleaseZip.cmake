# The release zip as a racer gets it: unpacked into a fresh folder, it holds
# both programs and README.txt and nothing else, each program imports only
# DLLs that Windows ships, and both run from there (the ReleaseZip test of
# the unit-test program, under Wine, against the logger simulator).
#   cmake -DZIP=... -DDEST=... -DOBJDUMP=... -DCHECK_IMPORTS=... -DTESTS=<command;...> -P CheckReleaseZip.cmake
cmake_policy(VERSION 3.25)

file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
if(NOT EXISTS "${ZIP}")
  message(FATAL_ERROR "${ZIP} is missing: build the target release-zip")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ZIP}" WORKING_DIRECTORY "${DEST}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not unpack ${ZIP}")
endif()

file(GLOB_RECURSE unpacked RELATIVE "${DEST}" "${DEST}/*")
list(SORT unpacked)
set(expected "Ombrel Link.exe;README.txt;ombrel-link.exe")
if(NOT unpacked STREQUAL expected)
  message(FATAL_ERROR "the zip holds [${unpacked}] instead of [${expected}]")
endif()
file(READ "${DEST}/README.txt" readme)
foreach(part "Extract All" "Wi-Fi" "Downloads\\MyChron" "Quit Ombrel Link" "untick Start at Login" "Delete the folder")
  string(FIND "${readme}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "README.txt does not say \"${part}\"")
  endif()
endforeach()

foreach(program "Ombrel Link.exe" "ombrel-link.exe")
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} "-DPROGRAM=${DEST}/${program}" -P "${CHECK_IMPORTS}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} from the zip needs DLLs that Windows does not ship")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env "OMBREL_RELEASE_DIR=${DEST}" ${TESTS} --gtest_filter=ReleaseZip.*
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
# A skipped test passes too: it must have run.
if(NOT rc EQUAL 0 OR NOT out MATCHES "\\[  PASSED  \\] 1 test" OR out MATCHES "SKIPPED")
  message(FATAL_ERROR "the programs from the zip did not pass")
endif()
