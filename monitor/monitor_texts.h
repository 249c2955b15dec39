// The monitor's own texts (Traditional Chinese, bank name Norvale).
#pragma once

namespace zk::monitor {

inline constexpr char16_t kTitleRunning[] = u"Norvale晶片卡元件";        // window title, agent running
inline constexpr char16_t kTipRunning[] = u"Norvale晶片卡元件";          // tip, running
inline constexpr char16_t kTitleStopped[] = u"Norvale晶片卡元件已關閉";  // title and tip, stopped

inline constexpr char16_t kMenuAbout[] = u"關於";
inline constexpr char16_t kMenuRestart[] = u"重啟Norvale晶片卡元件";
inline constexpr char16_t kMenuStop[] = u"停止Norvale晶片卡元件";
inline constexpr char16_t kMenuExit[] = u"結束";

inline constexpr char16_t kRestartFailed[] = u"重啟Norvale晶片卡元件失敗,請再重新啟動Norvale晶片卡元件";
inline constexpr char16_t kRestartSucceeded[] = u"重啟Norvale晶片卡元件成功";
inline constexpr char16_t kStopSucceeded[] = u"停止Norvale晶片卡元件成功";
inline constexpr char16_t kStopFailed[] = u"停止Norvale晶片卡元件失敗,請再重新停止Norvale晶片卡元件";

// Menus of the status window shown when there is no tray.
inline constexpr char16_t kMenuFile[] = u"檔案(&F)";
inline constexpr char16_t kMenuHelp[] = u"說明(&H)";
inline constexpr char16_t kMenuAboutEllipsis[] = u"關於(&A)...";
inline constexpr char16_t kMenuExitAccel[] = u"結束(&X)";

inline constexpr char16_t kAboutTitle[] = u"關於Norvale晶片卡元件";

}  // namespace zk::monitor
