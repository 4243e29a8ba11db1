# Fails when a Windows program imports a DLL that Windows itself does not
# ship (libwinpthread, zlib1, libstdc++ and the like): the programs must run
# from a folder with nothing beside them. Wine ships its own zlib1.dll, so a
# run under Wine would not notice. Called after each link:
#   cmake -DOBJDUMP=... -DPROGRAM=... -P CheckImports.cmake
cmake_policy(VERSION 3.25)
set(system_dlls
  advapi32 bcrypt comctl32 comdlg32 crypt32 dbghelp dwmapi gdi32 gdiplus imm32 iphlpapi kernel32
  mpr msvcrt mswsock ntdll ole32 oleaut32 powrprof psapi rpcrt4 secur32 setupapi shell32 shlwapi
  user32 userenv uxtheme version winhttp wininet winmm ws2_32 wtsapi32)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
foreach(entry IN LISTS names)
  string(REPLACE "DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" base "${lower}")
  if(base MATCHES "^api-ms-win-")
    continue()
  endif()
  if(NOT base IN_LIST system_dlls)
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which is not a Windows system DLL: link it statically "
      "(or, if it is one, add it to the list in cmake/CheckImports.cmake)")
  endif()
endforeach()
