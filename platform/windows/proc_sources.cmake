# The processes, files and folders part of platform/windows, for the
# Windows build of zk_platform (and the stand-alone tests of it).
set(ZK_WIN_PROC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../common/process_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wide_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spawn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relative_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/own_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uuid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_hardening.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_arguments.cpp
)
set(ZK_WIN_PROC_LIBRARIES rpcrt4 shell32 ole32 advapi32 user32 ntdll)
# What these files expect of <windows.h>: Windows 10 interfaces, without the
# min/max macros (they name the wide functions explicitly either way).
set(ZK_WIN_PROC_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
