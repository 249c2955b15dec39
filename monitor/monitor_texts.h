// The monitor's own texts (Traditional Chinese, bank name Norvale).
#pragma once

namespace zk::monitor {

inline constexpr char16_t kTitleRunning[] = u"Norvale晶片卡元件";        // window title, agent running
inline constexpr char16_t kTipRunning[] = u"Norvale晶片卡元件";          // tip, running
inline constexpr char16_t kTitleStopped[] = u"Norvale晶片卡元件已關閉";  // title and tip, stopped

// The states the agent's own state file adds, and what to do in each
// (Traditional Chinese, then English).
inline constexpr char16_t kTitleNotConfigured[] = u"Norvale晶片卡元件尚未設定";
inline constexpr char16_t kTitleIdentityRenewed[] = u"Norvale晶片卡元件已更新安全憑證";
inline constexpr char16_t kTitleNoPort[] = u"Norvale晶片卡元件的連接埠已被占用";

inline constexpr char16_t kAdviceRunning[] = u"晶片卡元件運作正常，不需要任何操作。";
inline constexpr char16_t kEnglishRunning[] = u"The chip card component is running; there is nothing to do.";
inline constexpr char16_t kAdviceStopped[] = u"請在選單中選擇「重啟Norvale晶片卡元件」，重新啟動晶片卡元件。";
inline constexpr char16_t kEnglishStopped[] =
    u"Choose 重啟Norvale晶片卡元件 (Restart) in the menu to start the chip card component again.";
inline constexpr char16_t kAdviceNotConfigured[] =
    u"這台電腦缺少銀行的設定，請重新安裝Norvale銀行提供的晶片卡元件，或洽Norvale銀行客服。";
inline constexpr char16_t kEnglishNotConfigured[] =
    u"This computer lacks the bank's settings: reinstall the chip card component from Norvale Bank, or call "
    u"Norvale Bank's service line.";
inline constexpr char16_t kAdviceIdentityRenewed[] =
    u"安全憑證已更新，請關閉並重新開啟所有瀏覽器，網頁才能使用晶片卡元件。";
inline constexpr char16_t kEnglishIdentityRenewed[] =
    u"The security certificate was renewed: close and reopen all your browsers so that the bank's pages can use "
    u"the chip card component.";
inline constexpr char16_t kAdviceNoPort[] =
    u"連接埠53247至53256都被其他程式或其他使用者占用，請登出其他使用者或重新開機後，再選擇「重啟Norvale晶片卡元件」。";
inline constexpr char16_t kEnglishNoPort[] =
    u"Ports 53247 to 53256 are all held by another program or another user: sign the other users out or restart "
    u"the computer, then choose 重啟Norvale晶片卡元件 (Restart).";
// The status window's button that says the customer has read a renewal.
inline constexpr char16_t kSeenButton[] = u"知道了 (OK)";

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
// The same commands in the Windows window class's menu.
inline constexpr char16_t kClassMenuRestart[] = u"Restart";
inline constexpr char16_t kClassMenuStop[] = u"Stop";

inline constexpr char16_t kAboutTitle[] = u"關於Norvale晶片卡元件";

}  // namespace zk::monitor
