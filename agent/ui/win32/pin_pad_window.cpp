/*
 * Shows a PinPadModel as a modal top-level window: input goes to the model, and Refresh and
 * Relayout carry the model's state back to the controls. Create builds the controls and starts the
 * countdown; Run then pumps messages, offering each to PreTranslate before dispatch, until Finish
 * sets done_. Confirming, cancelling, the timeout and the watcher's end all meet in Finish, where
 * the first result stands. built_ keeps the window procedure away from controls that are not there
 * yet or are already gone.
 */
#include "ui/win32/pin_pad_window.h"

#include <algorithm>

#include "base/secure_text.h"
#include "base/text.h"
#include "crypto/key_table.h"
#include "ui/keypad.h"
#include "ui/win32/foreground_win32.h"
#include "ui/win32/message_boxes.h"

#ifdef ZK_TEST_HOOKS
#include <cstdio>
#endif

namespace zk::ui::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"ZynKolvarPinPad";
// The byte order is blue, green, red: 0xFF0000 for the countdown is pure blue, and 0xA66F00 for
// the button face is red 0, green 111, blue 166.
constexpr COLORREF kLabelText = 0x606060;
constexpr COLORREF kTitleBackground = 0xD0FEFF;
constexpr COLORREF kPromptText = 0xB0861E;
constexpr COLORREF kCountdownText = 0xFF0000;
constexpr COLORREF kButtonFace = 0xA66F00;
constexpr COLORREF kButtonText = 0xFFFFFF;
constexpr int kTitleId = 1000, kPromptId = 1022, kSecondsId = 1023, kOutMsgId = 1024;
// Labels and fields interleave, two ids a row: row 3 has label 1002 + 6 = 1008 and field 1003 + 6
// = 1009. Combos and edits take one id a row.
constexpr int kFirstLabelId = 1002, kFirstFieldId = 1003, kFirstComboId = 1080, kFirstEditId = 1092;
constexpr int kFirstKeyId = 1041, kLastKeyId = 1079;
constexpr int kComboListHeight = 200;  // the drop-down's list, logical pixels

// The cast holds because wchar_t is 16 bits wide on Windows. The pointer is good only as long as
// the string lives and is not changed.
const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// The three ranges adjoin, so positions 0..38 become ids 1041..1079, the bounds OnCommand tests.
// KeyPosition is the inverse: position 12 gives 1051 + 2 = 1053, and 1053 gives 10 + 2 = 12.
// Change both together.
int KeyId(int k) { return k < 10 ? 1041 + k : k < 36 ? 1051 + (k - 10) : 1077 + (k - 36); }
int KeyPosition(int id) { return id < 1051 ? id - 1041 : id < 1077 ? 10 + (id - 1051) : 36 + (id - 1077); }

// GetDpiForWindow where the system has it (Windows 10 1607 and later),
// else the system's resolution.
int WindowDpi(HWND hwnd) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up at run time, since a direct import would keep the program from loading on a system
  // without the function. The static keeps the answer, null included, for later calls.
  static const auto getDpi = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi && hwnd) {
    UINT dpi = getDpi(hwnd);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  HDC dc = GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : kBaseDpi;
}

// Turns a client size into the size of the whole window. The rectangle starts at 0,0 and grows
// outwards, so left and top come back zero or negative; callers must use right - left and bottom -
// top, not right and bottom alone.
RECT WindowRectForClient(int width, int height, DWORD style, DWORD exStyle, int dpi) {
  RECT r{0, 0, width, height};
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = reinterpret_cast<Adjust>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (adjust)
    adjust(&r, style, FALSE, exStyle, static_cast<UINT>(dpi));
  else
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return r;
}

// Registers the class on the first call and keeps the result, a failure too, for the life of the
// process. A class that already exists counts as success.
bool RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // The class starts with the default procedure; Create puts in PinPadWindow::Procedure once the
    // object pointer is stored, so the messages sent during CreateWindowExW never look for an
    // object.
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// Create and Relayout must use the same two style sets, because the frame's size is worked out
// from them. WS_CLIPCHILDREN keeps the dialog's background from being painted over the controls.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_CONTROLPARENT;

}  // namespace

PinPadWindow::PinPadWindow(PinPadModel& model, const crypto::CryptoContext& crypto) : model_(model), crypto_(crypto) {}

// Takes the window down in a fixed order: message-box owner, controls, dialog, brushes. Clearing
// built_ first matters because destroying a control or emptying an edit can send WM_COMMAND back
// here, and Handle would then use controls already reset.
PinPadWindow::~PinPadWindow() {
  if (MessageBoxOwner() == hwnd_) SetMessageBoxOwner(nullptr);
  built_ = false;  // from here on the window answers nothing of its own
  // The controls' windows go before the dialog's.
  for (auto& k : keys_) k.reset();
  for (auto& f : fields_) f.reset();
  for (auto& l : labels_) l.reset();
  title_.reset();
  prompt_.reset();
  seconds_.reset();
  outMsg_.reset();
  ok_.reset();
  cancel_.reset();
  if (hwnd_) {
    for (HWND e : edits_)
      if (e) {
        // The free-text rows' texts are wiped from the edits first.
        SetWindowTextW(e, L"");
      }
    // With the pointer cleared, the messages DestroyWindow sends find no object and go to
    // DefWindowProcW. The combos and edits are child windows and are destroyed along with the
    // dialog.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  // The brushes go last, since the edits are painted with them through WM_CTLCOLOREDIT for as long
  // as they exist.
  if (currentBrush_) DeleteObject(currentBrush_);
  if (rowBrush_) DeleteObject(rowBrush_);
}

// Returns false with failure_ naming the step that failed. The caller reads GetLastError straight
// afterwards, so the failure paths make no other system call.
bool PinPadWindow::Create() {
  if (!RegisterWindowClass()) {
    failure_ = "window class";
    return false;
  }
  if (!RegisterControlClasses()) {
    failure_ = "control classes";
    return false;
  }
  // Placed as the form says, on the primary monitor's work area; the
  // resolution of that monitor sets the scale.
  RECT work{0, 0, 1024, 768};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // The model is given the size of the work area and returns an offset within it, to which the
  // area's own origin is added: with a taskbar 60 pixels wide at the left, an offset of 100 puts
  // the window at 160. The 100 by 100 size is provisional until Relayout.
  int left = work.left + model_.placedLeft(work.right - work.left);
  int top = work.top + model_.placedTop(work.bottom - work.top);
  hwnd_ = CreateWindowExW(kExStyle, kWindowClass, W(model_.captionText()), kStyle, left, top, 100, 100, nullptr,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) {
    failure_ = "window";
    return false;
  }
  // The object pointer is stored before the procedure is replaced, so that Procedure can find it
  // from its first message on.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PinPadWindow::Procedure));
  currentBrush_ = CreateSolidBrush(kCurrentRowBackground);
  rowBrush_ = CreateSolidBrush(kRowBackground);
  dpi_ = WindowDpi(hwnd_);
  fonts_ = std::make_unique<DialogFonts>(dpi_);
  Build();
  // Set only after Build, because Handle uses controls such as seconds_ without testing them for
  // null.
  built_ = true;
  // Fonts come before Relayout: giving a combo box a font changes the height of its selection
  // field, which Relayout then sets to match the row.
  ApplyFonts();
  Refresh();
  Relayout();
  // Ticks five times a second, so the shown seconds follow the model closely; the model, not the
  // number of ticks seen here, says how many are left.
  SetTimer(hwnd_, kCountdownTimerId, 200, nullptr);
  timerRunning_ = true;
  return true;
}

void PinPadWindow::Build() {
  auto make = [this](std::unique_ptr<ColorStatic>& control, int id) {
    control = std::make_unique<ColorStatic>();
    control->Create(hwnd_, id);
    control->Show(true);
  };
  make(title_, kTitleId);
  title_->SetTextColor(kLabelText);
  title_->SetBackgroundColor(kTitleBackground);
  title_->SetText(model_.titleText());

  for (int r = 0; r < model_.rowCount(); ++r) BuildRow(r);

  make(prompt_, kPromptId);
  prompt_->SetTextColor(kPromptText);
  prompt_->SetBackgroundColor(GetSysColor(COLOR_BTNFACE));

  for (int k = 0; k < kKeyCount; ++k) BuildKey(k);

  make(seconds_, kSecondsId);
  seconds_->SetTextColor(kCountdownText);
  seconds_->SetBackgroundColor(kTitleBackground);
  seconds_->SetAlignment(DT_RIGHT);
  make(outMsg_, kOutMsgId);
  outMsg_->SetTextColor(kLabelText);
  outMsg_->SetBackgroundColor(kTitleBackground);
  outMsg_->SetText(model_.outMsgText());

  ok_ = std::make_unique<ButtonEx>();
  ok_->Create(hwnd_, IDOK);
  ok_->SetText(model_.confirmText());
  cancel_ = std::make_unique<ButtonEx>();
  cancel_->Create(hwnd_, IDCANCEL);
  cancel_->SetText(model_.cancelText());
  for (ButtonEx* b : {ok_.get(), cancel_.get()}) {
    b->SetFaceColor(kButtonFace);
    b->SetTextColor(kButtonText);
    b->Show(true);
  }
}

// A used row's label and the controls its type shows.
void PinPadWindow::BuildRow(int r) {
  // Only rows below rowCount() are built. The handles and pointers of other rows, and of control
  // kinds a row does not show, stay empty, which is why later loops test each one.
  auto n = static_cast<size_t>(r);
  const RowControls& row = model_.row(r);
  labels_[n] = std::make_unique<ColorStatic>();
  labels_[n]->Create(hwnd_, kFirstLabelId + 2 * r);
  labels_[n]->SetTextColor(kLabelText);
  labels_[n]->SetSingleLine(false);
  labels_[n]->SetText(model_.form().rows[n].label);
  labels_[n]->Show(true);

  if (row.secureVisible) {
    fields_[n] = std::make_unique<SecureStatic>(&crypto_);
    fields_[n]->Create(hwnd_, kFirstFieldId + 2 * r);
    fields_[n]->SetCellCount(model_.form().rows[n].maxLen);
    fields_[n]->Show(true);
  }
  if (row.comboVisible) {
    combos_[n] = CreateWindowExW(
        0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0, 0, 0, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstComboId + r)), GetModuleHandleW(nullptr), nullptr);
    for (const auto& item : row.comboItems)
      SendMessageW(combos_[n], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(item)));
    // This copy of the list is what Refresh compares with the model's, so that it refills the
    // combo only when the items differ.
    comboItems_[n] = row.comboItems;
    SendMessageW(combos_[n], CB_SETCURSEL, static_cast<WPARAM>(row.comboSelected), 0);
    EnableWindow(combos_[n], row.comboEnabled ? TRUE : FALSE);
  }
  if (row.editVisible) {
    edits_[n] = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0,
                                0, 0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstEditId + r)),
                                GetModuleHandleW(nullptr), nullptr);
    SendMessageW(edits_[n], EM_SETLIMITTEXT, static_cast<WPARAM>(model_.textRowMaximum(r)), 0);
    // Setting the text raises EN_CHANGE just as typing does; settingEdit_ keeps OnCommand from
    // handing the window's own text back to the model as customer input.
    settingEdit_ = true;
    SetWindowTextW(edits_[n], W(row.editText));
    settingEdit_ = false;
  }
}

// Makes the key at position k with a random shade. Positions below kCaptionKeys get their sealed
// caption and its key choice from the model; the rest have fixed plain words. Only key 0 is
// created to take the focus, which is why the focus is sent to keys_[0] elsewhere.
void PinPadWindow::BuildKey(int k) {
  auto key = std::make_unique<ShadeButton>(&crypto_);
  key->Create(hwnd_, KeyId(k), k == 0);
  key->SetTextColor(kLabelText);
  std::array<uint8_t, 2> shade{};
  RandomBytes(shade);
  if (k < kCaptionKeys) {
    // Caption keys use only the first 16 patterns and granularities, the others the full ranges of
    // SetShade: a byte of 250 gives pattern 250 % 16 = 10 here and 250 % 32 = 26 below.
    key->SetShade(shade[0] % 16, shade[1] % 16);
  } else {
    key->SetShade(shade[0] % 32, shade[1] % 20);
    key->SetPlainCaption(k == kCorrectionKey ? u"更正" : k == kClearKey ? u"清除" : u"大/小寫");
  }
  const auto& captions = model_.keyCaptions();
  if (k < kCaptionKeys && captions.size() == kCaptionKeys)
    key->SetSealedCaption(captions[static_cast<size_t>(k)], model_.keypad().captionKeyChoice(k));
  keys_[static_cast<size_t>(k)] = std::move(key);
}

void PinPadWindow::ApplyFonts() {
  DialogFonts& f = *fonts_;
  HFONT text = f.Points(9, false);
  title_->SetFont(f.Points(10, true));
  prompt_->SetFont(text);
  seconds_->SetFont(f.Points(9, true));
  outMsg_->SetFont(text);
  title_->SetMargins(ScaleToDpi(6, dpi_), 0);
  outMsg_->SetMargins(ScaleToDpi(4, dpi_), 0);
  for (size_t n = 0; n < kTotalRows; ++n) {
    if (labels_[n]) labels_[n]->SetFont(text);
    if (fields_[n]) fields_[n]->SetFonts(f.Pixels(16, FW_NORMAL), f.Pixels(12, FW_NORMAL), text, dpi_);
    if (combos_[n]) SendMessageW(combos_[n], WM_SETFONT, reinterpret_cast<WPARAM>(text), TRUE);
    if (edits_[n]) SendMessageW(edits_[n], WM_SETFONT, reinterpret_cast<WPARAM>(text), TRUE);
  }
  for (int k = 0; k < kKeyCount; ++k) {
    // Sizes fall as captions grow longer: 20 pixels in general, 16 for the clear key and 14 for
    // the case key. Positions from kDigitKeys up to kCaptionKeys are of normal weight, those
    // before and after them bold.
    int pixels = k == kClearKey ? 16 : k == kCaseKey ? 14 : 20;
    int weight = k >= kDigitKeys && k < kCaptionKeys ? FW_NORMAL : FW_BOLD;
    keys_[static_cast<size_t>(k)]->SetFont(f.Pixels(pixels, weight));
  }
  ok_->SetFont(text);
  cancel_->SetFont(text);
}

// Rebuilds what depends on the resolution. A value that is not positive or is already in use is
// ignored; dpi_ must change first, since the fonts and the geometry are both computed from it.
void PinPadWindow::ApplyDpi(int dpi) {
  if (dpi <= 0 || dpi == dpi_) return;
  dpi_ = dpi;
  // The old fonts stay selected in nothing once the controls have the new
  // ones; they go after.
  std::unique_ptr<DialogFonts> old = std::move(fonts_);
  fonts_ = std::make_unique<DialogFonts>(dpi_);
  ApplyFonts();
  Relayout();
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// Gives the caption keys the model's present captions, each with the key choice it was sealed
// under; the two must be passed together or the caption cannot be deciphered. A list of another
// length leaves the old captions in place instead of indexing past its end.
void PinPadWindow::Recaption() {
  const auto& captions = model_.keyCaptions();
  if (captions.size() != kCaptionKeys) return;
  for (int k = 0; k < kCaptionKeys; ++k)
    keys_[static_cast<size_t>(k)]->SetSealedCaption(captions[static_cast<size_t>(k)],
                                                    model_.keypad().captionKeyChoice(k));
}

// Hands the model's state to the controls; they repaint only what changed.
void PinPadWindow::Refresh() {
  for (int r = 0; r < model_.rowCount(); ++r) {
    auto n = static_cast<size_t>(r);
    const RowControls& row = model_.row(r);
    // Edits are missing from this loop on purpose of direction: their text flows only from the
    // control to the model, by EN_CHANGE, so a refresh never disturbs the caret.
    if (SecureStatic* field = fields_[n].get()) {
      const FieldText& f = row.field;
      field->SetValue(f.text, f.mode, f.enciphered, model_.keypad().displayKeyChoice());
      field->SetBackgroundColor(row.fieldBackground);
    }
    if (HWND combo = combos_[n]) {
      // The account list changes when another reader is chosen.
      if (comboItems_[n] != row.comboItems) {
        // Emptying the list also drops the selection, so the comparison with comboSelected has to
        // follow the refill. CB_SETCURSEL sends no CBN_SELCHANGE, so setting it here does not come
        // back as a choice by the customer.
        SendMessageW(combo, CB_RESETCONTENT, 0, 0);
        for (const auto& item : row.comboItems) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(item)));
        comboItems_[n] = row.comboItems;
      }
      if (static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)) != row.comboSelected)
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(row.comboSelected), 0);
      EnableWindow(combo, row.comboEnabled ? TRUE : FALSE);
    }
  }
  seconds_->SetText(WidenBytes(std::to_string(model_.secondsLeft())));
  ok_->Enable(model_.okEnabled());
  ReportKeys();
}

// Rows keep their places; the prompt, the key lines, the countdown and the
// buttons follow the current row's key lines.
void PinPadWindow::Relayout() {
  LayoutPlan plan = model_.layout();
  geometry_ = ComputePinPadGeometry(plan, model_.rowCount(), dpi_);
  const PinPadGeometry& g = geometry_;
  // The moves are collected and carried out together, so the controls do not shift one after
  // another on the screen. The number is only a first estimate of the windows; the batch grows
  // when needed.
  HDWP batch = BeginDeferWindowPos(80);
  auto place = [&](HWND w, const PixelRect& r) {
    if (batch) batch = DeferWindowPos(batch, w, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(title_->hwnd(), g.title);
  for (size_t n = 0; n < kTotalRows; ++n) {
    if (labels_[n]) place(labels_[n]->hwnd(), g.labels[n]);
    if (fields_[n]) place(fields_[n]->hwnd(), g.fields[n]);
    if (edits_[n]) place(edits_[n], g.fields[n]);
    if (combos_[n]) {
      PixelRect list = g.fields[n];
      // A combo box's height includes its opened list, so it is given the list's height; with the
      // row's height the list would have no room to open.
      list.height = ScaleToDpi(kComboListHeight, dpi_);
      place(combos_[n], list);
    }
  }
  place(prompt_->hwnd(), g.prompt);
  for (int k = 0; k < kKeyCount; ++k)
    if (g.keyShown[static_cast<size_t>(k)])
      place(keys_[static_cast<size_t>(k)]->hwnd(), g.keys[static_cast<size_t>(k)]);
  place(seconds_->hwnd(), g.seconds);
  place(outMsg_->hwnd(), g.outMsg);
  place(ok_->hwnd(), g.ok);
  place(cancel_->hwnd(), g.cancel);
  if (batch) EndDeferWindowPos(batch);
  // Keys are shown or hidden only after the batch has moved them, so a key that becomes visible
  // appears at its new place at once.
  for (int k = 0; k < kKeyCount; ++k) keys_[static_cast<size_t>(k)]->Show(g.keyShown[static_cast<size_t>(k)]);
  prompt_->SetText(plan.prompt);
  // Combo boxes take their selection field's height from the font.
  for (HWND combo : combos_)
    if (combo) SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), g.fields[0].height - 6);
  RECT client{};
  GetClientRect(hwnd_, &client);
  if (client.right != g.width || client.bottom != g.height) {
    RECT outer = WindowRectForClient(g.width, g.height, kStyle, kExStyle, dpi_);
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The frame the window really has (its monitor's, which a move between
    // monitors changes only afterwards) decides: the client area is made
    // exact.
    GetClientRect(hwnd_, &client);
    // Corrects the size by the difference still left: a window 420 wide with a client area of 404,
    // where 400 is wanted, becomes 420 + 400 - 404 = 416.
    if (client.right != g.width || client.bottom != g.height) {
      RECT now{};
      GetWindowRect(hwnd_, &now);
      SetWindowPos(hwnd_, nullptr, 0, 0, now.right - now.left + g.width - client.right,
                   now.bottom - now.top + g.height - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  ReportKeys();
}

// Runs the dialog's own message loop on the calling thread and returns once done_ is set. Create
// must have succeeded first. The window is only hidden at the end; the destructor destroys it.
PinPadResult PinPadWindow::Run() {
  SetMessageBoxOwner(hwnd_);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  // To the front over the browser, by the rules every agent dialog follows.
  BringToFront(static_cast<platform::NativeWindow>(reinterpret_cast<uintptr_t>(hwnd_)));
  SetFocus(keys_[0]->hwnd());
  ReportKeys();
  MSG message;
  while (!done_) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // GetMessageW has taken WM_QUIT off the queue, so it is posted again; otherwise the outer
      // loop would never learn that the thread is to quit.
      PostQuitMessage(static_cast<int>(message.wParam));  // for the loop outside
      if (!done_) Cancel();
      break;
    }
    // An error is -1, which would pass a plain test for non-zero and dispatch a message that was
    // never filled in.
    if (got == -1) {
      if (!done_) Cancel();
      break;
    }
    if (!PreTranslate(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  ShowWindow(hwnd_, SW_HIDE);
  SetMessageBoxOwner(nullptr);
  return result_;
}

// Both requests are only posted, so the caller returns at once and the model and controls are
// touched on the dialog's own thread, when Handle takes the message.
void PinPadWindow::EndFromWatcher() { PostMessageW(hwnd_, kEndMessage, 0, 0); }
void PinPadWindow::MinimiseFromWatcher() { PostMessageW(hwnd_, kMinimiseMessage, 0, 0); }

// Gives the start of the selection, which is the caret when nothing is selected, or 0 when the
// current row has no edit.
int PinPadWindow::CaretInCurrentEdit() const {
  int row = model_.currentRow();
  HWND edit = row >= 0 && row < kTotalRows ? edits_[static_cast<size_t>(row)] : nullptr;
  if (!edit) return 0;
  DWORD start = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  return static_cast<int>(start);
}

std::u16string PinPadWindow::EditText(int row) const {
  HWND edit = edits_[static_cast<size_t>(row)];
  int length = GetWindowTextLengthW(edit);
  // One character more than the length leaves room for the terminator: for three characters the
  // buffer holds four, three are copied, and the final resize cuts it to what was really read. The
  // caller wipes the result.
  std::u16string text(static_cast<size_t>(std::max(0, length)) + 1, u'\0');
  int got = GetWindowTextW(edit, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(static_cast<size_t>(std::max(0, got)));
  return text;
}

// The keyboard filter (PreTranslateMessage): Enter never confirms, Esc
// cancels, keypad rows take no computer keyboard, a free-text row takes
// what fits, and a paste only the part that fits.
bool PinPadWindow::PreTranslate(MSG& message) {
  // True means the message is used up; false lets Run translate and dispatch it. Messages for
  // windows outside this dialog, or after its end, pass through untouched.
  if (done_ || !hwnd_ || (message.hwnd != hwnd_ && !IsChild(hwnd_, message.hwnd))) return false;
  const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  KeyInput input;
  if (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) {
    switch (message.wParam) {
      case VK_RETURN:
        input = {KeyInput::KeyDown, 13};
        break;
      case VK_ESCAPE:
        input = {KeyInput::KeyDown, 27};
        break;
      case VK_DELETE:
        input = {KeyInput::KeyDown, 46, 0, false, CaretInCurrentEdit()};
        break;
      case 'V':
        // Without Ctrl this is an ordinary letter, judged when its WM_CHAR arrives.
        if (!ctrl) return IsDialogMessageW(hwnd_, &message) != FALSE;
        input = {KeyInput::KeyDown, 'V', 0, true};
        break;
      default:
        // Tab and the arrows move the focus; a key that makes a character
        // is judged as that character.
        return IsDialogMessageW(hwnd_, &message) != FALSE;
    }
  } else if (message.message == WM_CHAR) {
    auto ch = static_cast<char16_t>(message.wParam);
    if (ch == 13) {
      input = {KeyInput::Character, 0, 13};
    } else if (ch == 8) {
      input = {KeyInput::Character, 0, 8, false, CaretInCurrentEdit()};
    } else if (ch < 32) {
      // Control characters (Ctrl+A, Ctrl+C) reach only a free-text row.
      return model_.currentType() != kRowText;
    } else {
      input = {KeyInput::Character, 0, ch};
    }
  } else {
    return IsDialogMessageW(hwnd_, &message) != FALSE;
  }
  KeyVerdict verdict = model_.FilterKey(input);
  if (verdict == KeyVerdict::Cancel) {
    Cancel();
    return true;
  }
  if (verdict == KeyVerdict::Swallow) {
    Refresh();
    return true;
  }
  const int row = model_.currentRow();
  HWND edit = row >= 0 && row < kTotalRows ? edits_[static_cast<size_t>(row)] : nullptr;
  // Handling Ctrl+V on key-down and returning true also keeps TranslateMessage from making its
  // control character, 22, on which the edit would paste the whole clipboard by itself.
  if (input.kind == KeyInput::KeyDown && input.key == 'V') {
    if (!edit) return true;
    // Paste only what fits; the customer's clipboard stays as it was.
    std::u16string clipboard;
    if (OpenClipboard(hwnd_)) {
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const char16_t*>(GlobalLock(data))) {
          clipboard = text;
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
    }
    std::u16string allowed = model_.PasteAllowance(clipboard);
    // Replaces the selection or inserts at the caret. The edit then raises EN_CHANGE, through
    // which the model receives the new text.
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(W(allowed)));
    WipeContainer(clipboard);
    WipeContainer(allowed);
    return true;
  }
  Refresh();
  if (message.message == WM_CHAR) return false;  // to the edit
  return IsDialogMessageW(hwnd_, &message) != FALSE;
}

LRESULT CALLBACK PinPadWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<PinPadWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Without an object or before built_ the default procedure answers, which covers both the
  // construction and the teardown of the window.
  if (!self || !self->built_) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

// Matches by window handle. Empty entries are skipped, so a null control, as in a WM_COMMAND that
// no control sent, gives -1 and not the first row without a control.
int PinPadWindow::RowOfControl(HWND control, const std::array<HWND, kTotalRows>& controls) const {
  for (int r = 0; r < kTotalRows; ++r)
    if (controls[static_cast<size_t>(r)] && controls[static_cast<size_t>(r)] == control) return r;
  return -1;
}

// Makes the row current in the model and redraws around it; Relayout is needed because the key
// lines depend on the row's type. Callers reacting to a combo or edit that has just got the focus
// pass false, so that it is not taken away again.
void PinPadWindow::MakeRowCurrent(int row, bool focusKeys) {
  model_.MakeCurrent(row);
  // A keypad row takes its keys: the focus moves to the first key.
  if (focusKeys && IsKeypadRow(model_.currentType())) SetFocus(keys_[0]->hwnd());
  Refresh();
  Relayout();
}

LRESULT PinPadWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_CTLCOLOREDIT: {
      int row = RowOfControl(reinterpret_cast<HWND>(lParam), edits_);
      if (row < 0) break;
      HDC dc = reinterpret_cast<HDC>(wParam);
      bool current = editFocused_[static_cast<size_t>(row)];
      SetTextColor(dc, kLabelText);
      // SetBkColor covers the ground behind the letters and the returned brush the rest of the
      // edit; the two must be the same colour or the text stands in a box.
      SetBkColor(dc, current ? kCurrentRowBackground : kRowBackground);
      return reinterpret_cast<LRESULT>(current ? currentBrush_ : rowBrush_);
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      // The coordinates are signed 16-bit values: without the cast to short, one pixel left of the
      // client area would read as 65535 instead of -1.
      int row = RowAtPoint(geometry_, model_.rowCount(), static_cast<short>(LOWORD(lParam)),
                           static_cast<short>(HIWORD(lParam)));
      if (row >= 0 && row != model_.currentRow()) MakeRowCurrent(row, true);
      return 0;
    }
    case WM_TIMER:
      if (wParam != kCountdownTimerId) return 0;
      if (model_.Tick(static_cast<int>(wParam))) {
        Finish(PinPadResult::Cancelled);
        return 0;
      }
      seconds_->SetText(WidenBytes(std::to_string(model_.secondsLeft())));
      if (model_.end() != DialogEnd::Open) Finish(PinPadResult::Cancelled);
      return 0;
    case WM_CLOSE:
      Cancel();
      return 0;
    case WM_DPICHANGED: {
      ApplyDpi(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      // Only the position of the suggested rectangle is taken; the size is Relayout's. The second
      // Relayout, after the move, corrects the client area to the frame the window has by then.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Relayout();
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && !done_) {
        HWND focus = GetFocus();
        // A focus already on one of the dialog's controls is kept. The message is not passed on,
        // since DefWindowProcW would give the focus to the dialog window itself.
        if (!focus || !IsChild(hwnd_, focus)) SetFocus(keys_[0]->hwnd());
      }
      ReportKeys();
      return 0;
    case WM_MOVE:
    case WM_SIZE:
      ReportKeys();  // the window manager may place the dialog after it is shown
      return 0;
    case kEndMessage:
      if (!done_) {
        // A model still open is cancelled before it is marked as ended; one that has already
        // finished keeps its outcome. The result is Ended, so the caller can tell this from the
        // customer's own cancel.
        if (model_.end() == DialogEnd::Open) model_.Cancel();
        model_.MarkEnded();
        Finish(PinPadResult::Ended);
      }
      return 0;
    case kMinimiseMessage:
      ShowWindow(hwnd_, SW_MINIMIZE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

// Sorts notifications by id for buttons, keys and fields, and by handle for combos and edits.
// Field ids are the odd ones from 1003, so 1009 is row (1009 - 1003) / 2 = 3, while the even label
// ids fail the remainder test. IDCANCEL also counts when no control sent it.
void PinPadWindow::OnCommand(int id, int code, HWND control) {
  if (done_ || !built_) return;
  if (id == IDOK && code == kClickedCode) {
    OnOk();
  } else if (id == IDCANCEL && (code == kClickedCode || !control)) {
    Cancel();
  } else if (id >= kFirstKeyId && id <= kLastKeyId && code == kClickedCode) {
    OnKey(KeyPosition(id));
  } else if (id >= kFirstFieldId && id < kFirstFieldId + 2 * kTotalRows && (id - kFirstFieldId) % 2 == 0 &&
             code == STN_CLICKED) {
    MakeRowCurrent((id - kFirstFieldId) / 2, true);
  } else if (int row = RowOfControl(control, combos_); row >= 0) {
    if (code == CBN_SELCHANGE) {
      model_.ComboChosen(row, static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0)));
      Refresh();
      Relayout();
    } else if (code == CBN_SETFOCUS) {
      MakeRowCurrent(row, false);
    }
  } else if (int editRow = RowOfControl(control, edits_); editRow >= 0) {
    auto n = static_cast<size_t>(editRow);
    if (code == EN_CHANGE && !settingEdit_) {
      // The text is copied out, handed to the model and wiped at once, so no copy of it lingers in
      // this function's memory.
      std::u16string text = EditText(editRow);
      model_.EditChanged(editRow, text);
      WipeContainer(text);
      Refresh();
    } else if (code == EN_SETFOCUS) {
      editFocused_[n] = true;
      MakeRowCurrent(editRow, false);
      InvalidateRect(control, nullptr, TRUE);
    } else if (code == EN_KILLFOCUS) {
      editFocused_[n] = false;
      InvalidateRect(control, nullptr, TRUE);
    }
  }
}

void PinPadWindow::OnKey(int k) {
  if (k == kClearKey) {
    model_.ClearPressed();
  } else if (k == kCaseKey) {
    model_.CasePressed();
    // Only the case key replaces the captions, so only here are they handed out again; Refresh
    // does not do it.
    Recaption();
  } else {
    model_.KeyPressed(k);
  }
  Refresh();
}

// Confirm has three outcomes: Ok ends the dialog with success, any other end closes it as
// cancelled, and a model still open keeps the dialog up, redrawn because the current row may have
// changed.
void PinPadWindow::OnOk() {
  if (!model_.okEnabled()) return;
  DialogEnd end = model_.Confirm();
  if (done_) return;  // ended while a message box was open
  if (end == DialogEnd::Ok) {
    Finish(PinPadResult::Ok);
    return;
  }
  if (end != DialogEnd::Open || model_.end() != DialogEnd::Open) {
    Finish(PinPadResult::Cancelled);
    return;
  }
  Refresh();
  Relayout();
}

// May be called more than once. The model is cancelled only while it is open, so an end it has
// already reached is not overwritten.
void PinPadWindow::Cancel() {
  if (done_) return;
  if (model_.end() == DialogEnd::Open) model_.Cancel();
  Finish(PinPadResult::Cancelled);
}

// The first call decides: a Cancel after Ended leaves Ended as the result. The window is not
// destroyed here, because callers up the stack, such as Handle, still use it.
void PinPadWindow::Finish(PinPadResult result) {
  if (done_) return;
  done_ = true;
  result_ = result;
  if (timerRunning_) KillTimer(hwnd_, kCountdownTimerId);
  timerRunning_ = false;
  // Wakes the modal loop when the end came from inside a nested loop.
  PostMessageW(hwnd_, WM_NULL, 0, 0);
}

void PinPadWindow::ReportKeys() const {
#ifdef ZK_TEST_HOOKS
  // Test build only: where each key sits and what it shows, so an
  // end-to-end test can press the keys with real pointer events.
  wchar_t path[1024];
  DWORD length = GetEnvironmentVariableW(L"ZK_TEST_KEY_REPORT", path, 1024);
  // When the buffer is too small the function returns the size needed, so 1024 or more means that
  // path was not filled in.
  if (length == 0 || length >= 1024 || !hwnd_ || !IsWindowVisible(hwnd_)) return;
  std::wstring target(path, length);
  std::wstring temporary = target + L".tmp";
  std::string out;
  auto rect = [](HWND w) {
    RECT r{};
    // A client rectangle starts at 0,0, so right and bottom are its width and height; the origin
    // is converted to screen coordinates separately.
    GetClientRect(w, &r);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    return std::to_string(origin.x) + ' ' + std::to_string(origin.y) + ' ' + std::to_string(r.right) + ' ' +
           std::to_string(r.bottom);
  };
  const auto& captions = model_.keyCaptions();
  for (int k = 0; k < kKeyCount; ++k) {
    const ShadeButton* key = keys_[static_cast<size_t>(k)].get();
    if (!key || !IsWindowVisible(key->hwnd())) continue;
    std::string caption;
    if (k < kCaptionKeys && captions.size() == kCaptionKeys) {
      std::u16string text;
      crypto::UnsealDisplayText(crypto_, model_.keypad().captionKeyChoice(k), captions[static_cast<size_t>(k)], text);
      caption = Utf16ToUtf8(text);
    } else {
      caption = k == kCorrectionKey ? "correct" : k == kClearKey ? "clear" : "case";
    }
    out += "key " + std::to_string(k) + ' ' + caption + ' ' + rect(key->hwnd()) + '\n';
  }
  for (int r = 0; r < model_.rowCount(); ++r) {
    auto n = static_cast<size_t>(r);
    HWND w = combos_[n] ? combos_[n] : edits_[n] ? edits_[n] : fields_[n] ? fields_[n]->hwnd() : nullptr;
    if (!w) continue;
    // The x stands in the caption's column, so that these lines are laid out like those of the
    // keys.
    out += "row " + std::to_string(r) + " x " + rect(w) + '\n';
  }
  out += std::string("ok ") + (ok_->enabled() ? "1" : "0") + " x " + rect(ok_->hwnd()) + '\n';
  out += "cancel 1 x " + rect(cancel_->hwnd()) + '\n';
  out += std::string("window ") + (GetForegroundWindow() == hwnd_ ? "1" : "0") + " x " + rect(hwnd_) + '\n';
  FILE* file = _wfopen(temporary.c_str(), L"wb");
  if (!file) return;
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
  // The report is written beside the target and then renamed over it, so a reader polling the
  // target does not find a half-written file.
  MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
#endif
}

}  // namespace zk::ui::win32
