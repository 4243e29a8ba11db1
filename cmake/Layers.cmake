# The folders under src/, bottom layer first, and the folders each may
# include and link. This table is the only place the directions are written:
# the top CMakeLists.txt builds one library per folder from it, and
# CheckIncludes.cmake (a test) fails on an #include "folder/..." that it
# does not allow. bridge and diagnose never use each other.
set(OMBREL_LAYERS link bridge diagnose icon desktop app tray cli)
set(OMBREL_USES_link)
set(OMBREL_USES_bridge link)
set(OMBREL_USES_diagnose link)
set(OMBREL_USES_icon link)
set(OMBREL_USES_desktop link)
set(OMBREL_USES_app link bridge diagnose icon desktop)
set(OMBREL_USES_tray link bridge diagnose icon desktop app)
set(OMBREL_USES_cli link bridge diagnose icon desktop app tray)
