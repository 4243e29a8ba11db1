# The release zip as a racer gets it: unpacked into a fresh folder, it holds
# both programs, README.txt, the licence, the third-party notices and the
# Wi-Fi guide and nothing else, each program carries the bolt as its icon group (read with
# icoutils' wrestool and icotool) and imports only DLLs that Windows ships,
# and both run from there (the ReleaseZip test of the unit-test program,
# under Wine, against the logger simulator).
#   cmake -DZIP=... -DDEST=... -DOBJDUMP=... -DCHECK_IMPORTS=... -DICON_SIZES=<size;...>
#         -DTESTS=<command;...> -P CheckReleaseZip.cmake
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
set(expected "LICENSE.txt;MYCHRON_WIFI.txt;Ombrel Link.exe;README.txt;THIRD-PARTY-NOTICES.txt;ombrel-link.exe")
if(NOT unpacked STREQUAL expected)
  message(FATAL_ERROR "the zip holds [${unpacked}] instead of [${expected}]")
endif()
file(READ "${DEST}/README.txt" readme)
foreach(part "Extract All" "Wi-Fi" "Downloads\\MyChron" "Quit Ombrel Link" "untick Start at Login" "Delete the folder"
    "Setup.exe" "Settings > Apps" "\"Windows protected your PC\"" "Click \"More info\"" "click \"Run anyway\""
    "Ombrel Link is not signed" "MIT licence")
  string(FIND "${readme}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "README.txt does not say \"${part}\"")
  endif()
endforeach()

# file(READ) drops carriage returns: the line ends are read as bytes.
file(READ "${DEST}/LICENSE.txt" licence)
file(READ "${DEST}/LICENSE.txt" start LIMIT 14 HEX)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) The Ombrel Link authors\n" OR
   NOT start STREQUAL "4d4954204c6963656e73650d0a0d")
  message(FATAL_ERROR "LICENSE.txt is not the MIT licence of the Ombrel Link authors with Windows line ends")
endif()
file(READ "${DEST}/THIRD-PARTY-NOTICES.txt" notices)
foreach(part "nlohmann/json" "Niels Lohmann" "zlib" "Jean-loup Gailly and Mark Adler" "winpthreads")
  string(FIND "${notices}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt does not name ${part}")
  endif()
endforeach()

foreach(program "Ombrel Link.exe" "ombrel-link.exe")
  execute_process(COMMAND wrestool -l "${DEST}/${program}" OUTPUT_VARIABLE resources RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT resources MATCHES "--type=14 --name=1 [^\n]*type=group_icon")
    message(FATAL_ERROR "${program} has no icon group 1 (wrestool -l: ${resources})")
  endif()
  execute_process(COMMAND wrestool -x --type=14 --name=1 "${DEST}/${program}" -o "${DEST}/icon.ico" RESULT_VARIABLE rc)
  execute_process(COMMAND icotool -l "${DEST}/icon.ico" OUTPUT_VARIABLE images)
  file(REMOVE "${DEST}/icon.ico")
  string(REGEX MATCHALL "--width=[0-9]+ --height=[0-9]+ --bit-depth=32" found "${images}")
  set(wanted)
  foreach(size IN LISTS ICON_SIZES)
    list(APPEND wanted "--width=${size} --height=${size} --bit-depth=32")
  endforeach()
  if(NOT found STREQUAL wanted)
    message(FATAL_ERROR "${program}'s icon holds [${found}] instead of [${wanted}]")
  endif()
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
