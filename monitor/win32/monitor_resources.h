// The resource numbers of ZynKolvarMonitor.exe, shared by its resource
// script and its code.
#pragma once

// Icons: one for each tray state, and the small one.
#define ZK_ICON_RUNNING 107
#define ZK_ICON_SMALL 108
#define ZK_ICON_STOPPED 129
#define ZK_ICON_NOT_CONFIGURED 130
#define ZK_ICON_IDENTITY_RENEWED 131
#define ZK_ICON_NO_PORT 132

// The About dialog and its controls.
#define ZK_DIALOG_ABOUT 103
#define ZK_ABOUT_PICTURE 1001
#define ZK_ABOUT_TEXT 1002

// Menu and accelerator table of the window class, and its commands.
#define ZK_MENU_CLASS 109
#define ZK_COMMAND_ABOUT 104
#define ZK_COMMAND_EXIT 105
#define ZK_COMMAND_RESTART 32771
#define ZK_COMMAND_STOP 32772
