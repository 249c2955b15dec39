// The Win32 PIN pad under Wine: the window over a started model, its keys
// pressed with the pointer messages the system sends, the keyboard filter,
// what another process can read from its windows, the layout at 100 %,
// 150 % and 200 %, the watcher's posted end, and the message boxes' caption
// and single OK button.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/message_box.h"
#include "crypto/key_table.h"
#include "crypto_test_support.h"
#include "ui/win32/dialog_fonts.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/pin_pad_window.h"
#include "ui_test_support.h"

namespace zk::ui::win32 {
namespace {

// Three rows that the tests address by index: 0 is the account list with its first entry
// preselected, 1 the amount of one to eight digits, 2 the card PIN of at least six.
constexpr char16_t kForm[] =
    u"<Capital>網路銀行</Capital><Title>請輸入密碼</Title><TimeOut>120</TimeOut>"
    u"<WebNode Name=\"轉出帳號\" Type=\"0\" Default=\"0\">0123456789012345;1111222233334444</WebNode>"
    u"<WebNode Name=\"金額\" Type=\"1\" Len=\"8\" minL=\"1\"/>"
    u"<WebNode Name=\"晶片卡密碼\" Type=\"4\" Len=\"12\" minL=\"6\"/>";

// Row 0 is an edit control for two to five characters, row 1 a password typed on the pad. OK
// therefore depends on two kinds of input at once.
constexpr char16_t kTextForm[] =
    u"<WebNode Name=\"附言\" Type=\"3\" Len=\"5\" minL=\"2\"/>"
    u"<WebNode Name=\"密碼\" Type=\"6\" Len=\"16\" minL=\"1\"/>";

// Returns an empty string both for an empty window and for a failed call, and cuts texts beyond
// 511 characters. The cast holds because wchar_t is 16 bits wide on Windows.
std::u16string WindowText(HWND hwnd) {
  wchar_t text[512] = {};
  int n = GetWindowTextW(hwnd, text, 512);
  return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(std::max(0, n)));
}

// GetWindowRect answers in screen coordinates, and the geometry counts from the dialog's client
// area. Mapping the RECT as two points converts both corners in one call.
PixelRect ClientRectIn(HWND child, HWND parent) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Member order matters: crypto_ is built from settings_, and window_ comes last so that it is
// destroyed before the model and the crypto context it was given.
class Win32PinPadTest : public testing::Test {
 protected:
  Win32PinPadTest() : settings_(crypto::test::MakeSettings(crypto::test::SharedKeys())), crypto_(settings_) {}

  // The old window goes first, since it was built on the model that is replaced here. The form
  // text is kept in a member because the model receives its address, and a caller's temporary
  // would be gone after the call.
  PinPadWindow& Open(const std::u16string& form) {
    window_.reset();
    form_ = form;
    model_ = std::make_unique<PinPadModel>(crypto_, log_, nullptr, &form_, &key_.hashText, &key_.keyText);
    EXPECT_EQ(model_->Start(), 0);
    window_ = std::make_unique<PinPadWindow>(*model_, crypto_);
    EXPECT_TRUE(window_->Create()) << GetLastError();
    // SW_SHOWNA shows the window without activating it, so the tests do not depend on holding the
    // desktop's focus.
    ShowWindow(window_->hwnd(), SW_SHOWNA);
    return *window_;
  }
  // A press and release as the system delivers them to the control.
  static void Click(HWND control) {
    ASSERT_NE(control, nullptr);
    // SendMessageW returns only after the control has handled the message, so a test can check the
    // effect on its next line without running a message loop. Both points lie inside the control,
    // which makes the pair a complete click.
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  }
  // Finds the key by its unsealed caption, not by a fixed position, so the tests do not rely on
  // where a character sits. The key must also be visible, as a customer could not press a hidden
  // one.
  void Type(char16_t ch) {
    int k = test::KeyShowing(crypto_, *model_, ch);
    ASSERT_GE(k, 0);
    ASSERT_TRUE(IsWindowVisible(window_->key(k)->hwnd()));
    Click(window_->key(k)->hwnd());
  }
  // One message through the dialog's filter, then as the modal loop would.
  void Deliver(HWND target, UINT message, WPARAM wParam) {
    // A true result from PreTranslate means that the filter has consumed the message, and it must
    // go no further. TranslateMessage only posts a WM_CHAR to the queue, which the tests using
    // this helper never read, so they deliver their WM_CHAR messages themselves.
    MSG msg{target, message, wParam, 0, 0, {}};
    if (!window_->PreTranslate(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Reads a field as its control would draw it: the window text is sealed, and the model's display
  // key choice opens it.
  std::u16string Shown(const SecureStatic* field) {
    std::u16string shown;
    EXPECT_EQ(crypto::UnsealDisplayText(crypto_, model_->keypad().displayKeyChoice(), field->windowText(), shown), 0);
    return shown;
  }

  AgentSettings settings_;
  crypto::CryptoContext crypto_;
  CDataProcess log_;
  test::SessionKey key_;
  test::RecordingBoxes boxes_;
  std::u16string form_;
  std::unique_ptr<PinPadModel> model_;
  std::unique_ptr<PinPadWindow> window_;
};

TEST_F(Win32PinPadTest, ClicksOnTheKeysFillTheRowsAndOkConfirms) {
  PinPadWindow& w = Open(kForm);
  EXPECT_EQ(WindowText(w.hwnd()), u"網路銀行");
  EXPECT_FALSE(w.okButton()->enabled());
  Click(w.field(1)->hwnd());
  for (char16_t c : std::u16string(u"500")) Type(c);
  EXPECT_EQ(Shown(w.field(1)), u"500");
  Click(w.field(2)->hwnd());
  for (char16_t c : std::u16string(u"123456")) Type(c);
  EXPECT_EQ(WindowText(w.field(2)->hwnd()), u"******");
  // Correction removes one character. That leaves five, below the row's minimum of six, so OK must
  // go off again until the sixth is typed.
  Click(w.key(kCorrectionKey)->hwnd());
  EXPECT_EQ(WindowText(w.field(2)->hwnd()), u"*****");
  EXPECT_FALSE(w.okButton()->enabled());
  Type(u'6');
  ASSERT_TRUE(w.okButton()->enabled());
  Click(w.okButton()->hwnd());
  EXPECT_TRUE(w.finished());
  EXPECT_EQ(model_->end(), DialogEnd::Ok);
  // The list row gives the chosen account and the amount row its digits, but the PIN does not
  // appear in this text. It comes back only enciphered, which the next check reads with the
  // session key.
  EXPECT_EQ(std::u16string(model_->resultText().begin(), model_->resultText().end()), u"0123456789012345;;500;;;;");
  EXPECT_EQ(test::ReadEncPwd(key_, model_->encPwd()), u"123456");
}

TEST_F(Win32PinPadTest, AnotherProcessReadsOnlySealedCaptionsAndStars) {
  PinPadWindow& w = Open(kForm);
  Click(w.field(1)->hwnd());
  for (char16_t c : std::u16string(u"4711")) Type(c);
  const std::u16string value = WindowText(w.field(1)->hwnd());
  EXPECT_FALSE(value.empty());
  EXPECT_EQ(value.find(u"4711"), std::u16string::npos);
  for (int k = 0; k < kCaptionKeys; ++k) {
    std::u16string caption = WindowText(w.key(k)->hwnd());
    EXPECT_GT(caption.size(), 4u) << k;  // base64 of a cipher block, never the one character shown
    EXPECT_TRUE(w.key(k)->captionSealed());
  }
  // The correction key's caption is the same for everyone and gives nothing away, so it stays
  // readable.
  EXPECT_EQ(WindowText(w.key(kCorrectionKey)->hwnd()), u"更正");
}

TEST_F(Win32PinPadTest, EnterDoesNothingTheKeyboardCannotTypeAPinAndEscCancels) {
  PinPadWindow& w = Open(kForm);
  Click(w.field(2)->hwnd());
  HWND key0 = w.key(0)->hwnd();
  // Each character arrives both as a key press and as a character, so the filter has to stop both
  // forms. The space is included because it presses a focused button in Windows. VkKeyScanW keeps
  // the shift state in its high byte, hence the mask.
  for (wchar_t c : std::wstring(L"987 ")) {
    Deliver(key0, WM_KEYDOWN, static_cast<WPARAM>(VkKeyScanW(c) & 0xFF));
    Deliver(key0, WM_CHAR, c);
  }
  Deliver(key0, WM_KEYDOWN, VK_RETURN);
  Deliver(key0, WM_CHAR, L'\r');
  EXPECT_EQ(WindowText(w.field(2)->hwnd()), u"");
  EXPECT_FALSE(w.finished());
  Deliver(key0, WM_KEYDOWN, VK_ESCAPE);
  EXPECT_TRUE(w.finished());
  EXPECT_EQ(model_->end(), DialogEnd::Cancel);
}

TEST_F(Win32PinPadTest, AFreeTextRowTakesWhatFitsAndOkFollowsItsLength) {
  PinPadWindow& w = Open(kTextForm);
  HWND edit = w.edit(0);
  ASSERT_NE(edit, nullptr);
  // Sends by hand the notification an edit control gives its parent on gaining focus, so the row
  // is chosen even if the window never gets the real focus.
  SendMessageW(w.hwnd(), WM_COMMAND, MAKEWPARAM(1092, EN_SETFOCUS), reinterpret_cast<LPARAM>(edit));
  for (wchar_t c : std::wstring(L"abcdefg")) Deliver(edit, WM_CHAR, c);
  EXPECT_EQ(WindowText(edit), u"abcde");  // Len 5
  Click(w.field(1)->hwnd());
  Type(u'X');
  EXPECT_TRUE(w.okButton()->enabled());
  SendMessageW(w.hwnd(), WM_COMMAND, MAKEWPARAM(1092, EN_SETFOCUS), reinterpret_cast<LPARAM>(edit));
  // Selecting everything first lets a single backspace empty the field, which takes its length
  // from 5 to 0, below the minimum.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  Deliver(edit, WM_CHAR, L'\b');
  EXPECT_EQ(WindowText(edit), u"");
  EXPECT_FALSE(w.okButton()->enabled());  // minL 2
}

TEST_F(Win32PinPadTest, TheLayoutScalesAtEachResolution) {
  PinPadWindow& w = Open(kForm);
  Click(w.field(2)->hwnd());  // a digit row: the digit line shows
  for (int dpi : {96, 144, 192}) {
    SCOPED_TRACE(dpi);
    // Sets the resolution directly, so all three scales run on one monitor.
    w.ApplyDpi(dpi);
    const PinPadGeometry& g = w.geometry();
    EXPECT_EQ(g.dpi, dpi);
    EXPECT_EQ(g, ComputePinPadGeometry(model_->layout(), model_->rowCount(), dpi));
    RECT client{};
    GetClientRect(w.hwnd(), &client);
    EXPECT_EQ(client.right, g.width);
    EXPECT_EQ(client.bottom, g.height);
    for (int k = 0; k < kKeyCount; ++k) {
      HWND key = w.key(k)->hwnd();
      // IsWindowVisible also requires the parent to be visible, which Open has seen to. Hidden
      // keys are checked only for being hidden, not for their place.
      EXPECT_EQ(IsWindowVisible(key) != FALSE, g.keyShown[static_cast<size_t>(k)]) << k;
      if (g.keyShown[static_cast<size_t>(k)]) {
        EXPECT_EQ(ClientRectIn(key, w.hwnd()), g.keys[static_cast<size_t>(k)]);
      }
    }
    EXPECT_EQ(ClientRectIn(w.okButton()->hwnd(), w.hwnd()), g.ok);
    // The key font grows with the resolution.
    HDC dc = GetDC(w.key(0)->hwnd());
    HGDIOBJ old = SelectObject(dc, DialogFonts(dpi).Pixels(20, FW_BOLD));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(w.key(0)->hwnd(), dc);
    // The text must reach the scaled 20 pixels (30 at 144 dpi) and still be lower than its key, or
    // the caption would be cut.
    EXPECT_GE(metrics.tmHeight, ScaleToDpi(20, dpi));
    EXPECT_LT(metrics.tmHeight, g.keys[0].height);
  }
}

TEST_F(Win32PinPadTest, AMoveToAMonitorOfAnotherResolutionLaysTheDialogOutAgain) {
  PinPadWindow& w = Open(kForm);
  // What Windows sends when the window reaches a monitor at 150 %: the new
  // resolution and a suggested place.
  RECT suggested{200, 100, 200 + 900, 100 + 700};
  SendMessageW(w.hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(w.dpi(), 144);
  RECT client{};
  GetClientRect(w.hwnd(), &client);
  // The client size follows from the layout at the new resolution, not from the suggested 900 by
  // 700; only the left and top edges are compared with the suggestion.
  EXPECT_EQ(client.right, ScaleToDpi(pin_pad_geometry::kWidth, 144));
  EXPECT_EQ(client.bottom, w.geometry().height);
  RECT placed{};
  GetWindowRect(w.hwnd(), &placed);
  EXPECT_EQ(placed.left, suggested.left);
  EXPECT_EQ(placed.top, suggested.top);
  EXPECT_EQ(ClientRectIn(w.okButton()->hwnd(), w.hwnd()), w.geometry().ok);
}

TEST_F(Win32PinPadTest, TheDialogFaceHasTheTraditionalChineseGlyphs) {
  // Wine has no JhengHei: the chosen face must still draw every text.
  Open(kForm);
  const std::u16string texts = u"請使用動態鍵盤輸入秒後取消交易確定取消更正清除大/小寫晶片卡密碼Norvale銀行";
  HDC dc = GetDC(window_->hwnd());
  HGDIOBJ old = SelectObject(dc, DialogFonts(96).Points(9, false));
  std::vector<WORD> glyphs(texts.size());
  // With this flag a character the font lacks comes back as 0xFFFF, the value the loop below looks
  // for. Without it the font's default glyph would hide the gap.
  DWORD got = GetGlyphIndicesW(dc, reinterpret_cast<const wchar_t*>(texts.c_str()), static_cast<int>(texts.size()),
                               glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  ReleaseDC(window_->hwnd(), dc);
  ASSERT_EQ(got, texts.size()) << "face " << std::string(DialogFace().begin(), DialogFace().end());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_NE(glyphs[i], 0xFFFF) << "no glyph for character " << i;
}

TEST_F(Win32PinPadTest, TheWatcherEndsTheModalRunFromAnotherThread) {
  PinPadWindow& w = Open(kForm);
  // Nothing orders this thread against Run, so the end may come before the modal loop starts or
  // while it is running. Both must give the same result.
  std::thread watcher([&w] { w.EndFromWatcher(); });
  PinPadResult result = w.Run();
  watcher.join();
  EXPECT_EQ(result, PinPadResult::Ended);
  EXPECT_EQ(model_->end(), DialogEnd::Ended);
}

TEST(Win32DialogFace, JhengHeiFirstThenAChineseFontThenTheSystemFace) {
  EXPECT_EQ(ChooseDialogFace({u"Arial", u"Microsoft JhengHei", u"Noto Sans CJK TC"}), u"Microsoft JhengHei");
  EXPECT_EQ(ChooseDialogFace({u"Arial", u"微軟正黑體"}), u"微軟正黑體");
  // The match ignores case, and the name is returned as it was listed.
  EXPECT_EQ(ChooseDialogFace({u"Tahoma", u"noto sans cjk tc"}), u"noto sans cjk tc");
  EXPECT_EQ(ChooseDialogFace({u"Tahoma"}), u"MS Shell Dlg 2");
}

// The message box as the customer meets it: caught once it has set itself
// up (a hook on this thread's window procedures), read, and answered with
// its only button.
struct SeenBox {
  std::u16string caption, text;
  std::vector<std::u16string> buttons;
};
// Hook and enumeration callbacks here have no parameter of their own for the test's data, so they
// reach it through these. They are set only while a test is watching for a box.
thread_local SeenBox* seen = nullptr;
thread_local HHOOK hook = nullptr;

BOOL CALLBACK CollectButton(HWND child, LPARAM) {
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  if (lstrcmpiW(cls, L"Button") == 0 && (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE))
    seen->buttons.push_back(WindowText(child));
  // Empty static controls are passed over, so one without text, such as an icon, cannot replace
  // the message.
  if (lstrcmpiW(cls, L"Static") == 0 && !WindowText(child).empty()) seen->text = WindowText(child);
  return TRUE;
}

// This kind of hook runs after the window procedure has handled the message. At WM_INITDIALOG the
// box has therefore finished its own setup, and its caption and buttons are the final ones.
LRESULT CALLBACK WatchBoxes(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && seen && call->message == WM_INITDIALOG) {
    HWND box = call->hwnd;
    seen->caption = WindowText(box);
    EnumChildWindows(box, CollectButton, 0);
    // Posted, not sent, so that the box closes from its own message loop after this hook has
    // returned.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

TEST(Win32MessageBoxes, CaptionNorvaleAndOneOkButton) {
  SeenBox box;
  seen = &box;
  // The hook must be in place before ShowMessage, which does not return until the box is answered.
  // It covers this thread only.
  hook = SetWindowsHookExW(WH_CALLWNDPROCRET, WatchBoxes, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  InstallWin32MessageBoxes();
  CurrentMessageBoxes().ShowMessage(u"交易時間逾時，請重新執行交易 !");
  // The hook, the boxes and the pointer to the local box are all reset before the checks, so a
  // failing ASSERT cannot leave them behind for a later test.
  UnhookWindowsHookEx(hook);
  SetMessageBoxes(nullptr);
  seen = nullptr;
  EXPECT_EQ(box.caption, u"Norvale銀行");
  EXPECT_EQ(box.text, u"交易時間逾時，請重新執行交易 !");
  ASSERT_EQ(box.buttons.size(), 1u);
  EXPECT_EQ(box.buttons[0], u"OK");
}

}  // namespace
}  // namespace zk::ui::win32
