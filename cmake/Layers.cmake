# The folders under src/, bottom layer first, and the folders each may
# include and link. This table is the only place the directions are written:
# the top CMakeLists.txt builds one library per folder from it, and
# CheckIncludes.cmake (a test) fails on an #include "folder/..." that it
# does not allow. bridge and diagnose never use each other; icon and desktop
# use only the kit (util), never the logger link.
set(OMBREL_LAYERS util link logger bridge diagnose icon desktop app tray cli)
set(OMBREL_USES_util)
set(OMBREL_USES_link util)
set(OMBREL_USES_logger util link)
set(OMBREL_USES_bridge util link logger)
set(OMBREL_USES_diagnose util link)
set(OMBREL_USES_icon util)
set(OMBREL_USES_desktop util)
set(OMBREL_USES_app util link logger bridge diagnose icon desktop)
set(OMBREL_USES_tray util link logger bridge diagnose icon desktop app)
set(OMBREL_USES_cli util link logger bridge diagnose icon desktop app tray)
