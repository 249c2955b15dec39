/*
 * Implements the child controls of the dialogs: a coloured label, a push button, a shaded key and
 * an entry field. Control creates the window, links it to the C++ object and routes its messages;
 * it paints through each class's Paint into an off-screen bitmap and passes other messages to
 * Handle. Setters store a value and ask for a repaint, and clicks reach the parent as WM_COMMAND.
 * Sealed texts stay sealed in the members and the window text, and are opened just for the length
 * of a Paint call.
 */
#include "ui/win32/gdi_controls.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "base/secure_memory.h"
#include "base/secure_text.h"
#include "crypto/key_table.h"
#include "ui/keypad.h"
#include "ui/pin_pad_layout.h"

namespace zk::ui::win32 {
namespace {

constexpr wchar_t kColorStaticClass[] = L"ZkColorStatic";
constexpr wchar_t kButtonExClass[] = L"ZkButtonEx";
constexpr wchar_t kShadeButtonClass[] = L"ZkShadeButton";
constexpr wchar_t kSecureStaticClass[] = L"ZkSecureStatic";
constexpr char16_t kFieldTip[] = u"請將滑鼠移至此欄位或使用滑鼠右鍵點擊欲輸入之欄位 , 以顯示動態鍵盤";

const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// LineTo leaves out its end point. The second pen therefore starts on the top right corner, and
// the last line runs to left - 1 so that the bottom left pixel is drawn too.
void Frame(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
  HPEN light = CreatePen(PS_SOLID, 1, topLeft);
  HPEN dark = CreatePen(PS_SOLID, 1, bottomRight);
  HGDIOBJ old = SelectObject(dc, light);
  MoveToEx(dc, r.left, r.bottom - 1, nullptr);
  LineTo(dc, r.left, r.top);
  LineTo(dc, r.right - 1, r.top);
  SelectObject(dc, dark);
  LineTo(dc, r.right - 1, r.bottom - 1);
  LineTo(dc, r.left - 1, r.bottom - 1);
  SelectObject(dc, old);
  DeleteObject(light);
  DeleteObject(dark);
}

// DT_NOPREFIX draws an ampersand as it stands instead of underlining the next letter.
void DrawLine(HDC dc, const std::u16string& text, RECT r, UINT flags) {
  DrawTextW(dc, W(text), static_cast<int>(text.size()), &r, flags | DT_NOPREFIX);
}

// An RGB colour of the system's (COLORREF) as 0x00RRGGBB.
uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// Moves each channel three fifths of the way to 255, in whole numbers: 0x0078D7 becomes 0x99C9EF.
uint32_t Lighter(uint32_t rgb) {
  auto up = [](uint32_t v) { return v + (255 - v) * 3 / 5; };
  return (up((rgb >> 16) & 0xFF) << 16) | (up((rgb >> 8) & 0xFF) << 8) | up(rgb & 0xFF);
}

}  // namespace

bool RegisterControlClasses() {
  // Runs once per process and keeps its result, so a failure is not tried again. A class that
  // already exists counts as registered.
  static const bool registered = [] {
    // The first flag also covers the tooltip class that SecureStatic::Create uses.
    INITCOMMONCONTROLSEX common{sizeof(common), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&common);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const wchar_t* name : {kColorStaticClass, kButtonExClass, kShadeButtonClass, kSecureStaticClass}) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.style = CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = DefWindowProcW;  // each window switches to Control::Procedure at creation
      wc.hInstance = instance;
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      wc.lpszClassName = name;
      if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    }
    return true;
  }();
  return registered;
}

// ---- Control ---------------------------------------------------------------
Control::~Control() {
  if (hwnd_) {
    // DestroyWindow sends messages before it returns. By now the derived part of the object is
    // gone, so the window is cut off from it first and those messages end in DefWindowProcW.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    DestroyWindow(hwnd_);
  }
}

// The window starts hidden and without size; SetBounds and Show make it visible. Messages sent
// during creation go to DefWindowProcW, because the object is linked only afterwards.
bool Control::Create(const wchar_t* className, HWND parent, int id, DWORD style) {
  if (!RegisterControlClasses()) return false;
  id_ = id;
  hwnd_ = CreateWindowExW(0, className, L"", WS_CHILD | style, 0, 0, 0, 0, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return false;
  // The object's address goes in before the procedure that looks it up.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Control::Procedure));
  return true;
}

void Control::SetBounds(int x, int y, int width, int height) {
  RECT now{};
  GetWindowRect(hwnd_, &now);
  // GetWindowRect answers in screen coordinates, while x and y are relative to the parent. The
  // rectangle is converted as two points.
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd_), reinterpret_cast<POINT*>(&now), 2);
  // An unchanged layout causes no move and no repaint.
  if (now.left == x && now.top == y && now.right - now.left == width && now.bottom - now.top == height) return;
  SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Control::Show(bool shown) {
  // SW_SHOWNA shows the control without activating it.
  if (this->shown() != shown) ShowWindow(hwnd_, shown ? SW_SHOWNA : SW_HIDE);
}

// Reads the control's own style bit. IsWindowVisible would also say no while the parent is hidden,
// and Show would then misjudge the state.
bool Control::shown() const { return (GetWindowLongW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0; }

// No erasing is asked for, so Paint has to cover the whole area itself.
void Control::Redraw() { InvalidateRect(hwnd_, nullptr, FALSE); }

void Control::NotifyParent(WORD code) {
  // SendMessageW returns after the parent has handled the click, so callers finish their own state
  // changes first.
  SendMessageW(GetParent(hwnd_), WM_COMMAND, MAKEWPARAM(id_, code), reinterpret_cast<LPARAM>(hwnd_));
}

LRESULT Control::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Control::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Without a linked object, as during destruction, the default handling applies.
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_ERASEBKGND:
      // Reports the background as erased; otherwise it could show briefly before the bitmap is
      // copied.
      return 1;
    case WM_PAINT: {
      // Drawn off screen first, so a repaint never flickers.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT area;
      GetClientRect(hwnd, &area);
      HDC memory = CreateCompatibleDC(dc);
      // A control still at 0 x 0 gets a bitmap of 1 x 1.
      HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max<LONG>(1, area.right), std::max<LONG>(1, area.bottom));
      HGDIOBJ old = SelectObject(memory, bitmap);
      SetBkMode(memory, TRANSPARENT);
      self->Paint(memory, area);
      BitBlt(dc, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
      // The bitmap must leave the device context before it can be deleted.
      SelectObject(memory, old);
      DeleteObject(bitmap);
      DeleteDC(memory);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CONTEXTMENU:
      // Ends the message here; DefWindowProcW would pass it on to the parent.
      return 0;
    default:
      return self->Handle(message, wParam, lParam);
  }
}

// ---- ColorStatic -----------------------------------------------------------
bool ColorStatic::Create(HWND parent, int id) { return Control::Create(kColorStaticClass, parent, id, 0); }

void ColorStatic::SetText(const std::u16string& text) {
  // Setting the same text again costs no repaint, so callers may refresh labels freely.
  if (text == text_) return;
  text_ = text;
  SetWindowTextW(hwnd(), W(text_));
  Redraw();
}
void ColorStatic::SetTextColor(COLORREF colour) {
  if (colour == textColour_) return;
  textColour_ = colour;
  Redraw();
}
void ColorStatic::SetBackgroundColor(COLORREF colour) {
  if (colour == background_) return;
  background_ = colour;
  Redraw();
}
void ColorStatic::SetFont(HFONT font) {
  // The font is borrowed: it is not deleted here and has to stay valid as long as the control may
  // paint.
  font_ = font;
  Redraw();
}
void ColorStatic::SetMargins(int left, int top) {
  left_ = left;
  top_ = top;
  Redraw();
}

void ColorStatic::Paint(HDC dc, const RECT& area) {
  Fill(dc, area, background_);
  HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  ::SetTextColor(dc, textColour_);
  // The margins move the left and top edges only; text still runs to the right and bottom edges.
  RECT r{area.left + left_, area.top + top_, area.right, area.bottom};
  std::u16string shown = text_;
  // Line breaks of a label are CR LF; DrawText breaks on them itself.
  DrawLine(dc, shown, r, alignment_ | (singleLine_ ? DT_SINGLELINE | DT_VCENTER : DT_WORDBREAK));
  SelectObject(dc, old);
}

// ---- ButtonEx --------------------------------------------------------------
bool ButtonEx::Create(HWND parent, int id) { return Control::Create(kButtonExClass, parent, id, WS_TABSTOP); }

void ButtonEx::SetText(const std::u16string& text) {
  text_ = text;
  SetWindowTextW(hwnd(), W(text_));
  Redraw();
}
void ButtonEx::SetFont(HFONT font) {
  font_ = font;
  Redraw();
}
void ButtonEx::Enable(bool enabled) {
  if (this->enabled() == enabled) return;
  EnableWindow(hwnd(), enabled ? TRUE : FALSE);
  Redraw();
}
bool ButtonEx::enabled() const { return IsWindowEnabled(hwnd()) != FALSE; }

void ButtonEx::Paint(HDC dc, const RECT& area) {
  const bool on = enabled();
  Fill(dc, area, on ? face_ : RGB(0xDD, 0xDD, 0xDD));
  COLORREF light = GetSysColor(COLOR_3DHILIGHT), dark = GetSysColor(COLOR_3DDKSHADOW);
  // Swapping the two edge colours makes the button look sunken, and the caption moves by one pixel
  // with it.
  if (pushed_)
    Frame(dc, area, dark, light);
  else
    Frame(dc, area, light, dark);
  if (GetFocus() == hwnd()) {
    RECT focus{area.left + 3, area.top + 3, area.right - 3, area.bottom - 3};
    // DrawFocusRect inverts pixels, so a second call on the same ones would remove the frame; the
    // fresh background above rules that out.
    DrawFocusRect(dc, &focus);
  }
  HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  ::SetTextColor(dc, on ? textColour_ : RGB(0x60, 0x60, 0x60));
  RECT r = area;
  if (pushed_) OffsetRect(&r, 1, 1);
  DrawLine(dc, text_, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
}

LRESULT ButtonEx::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      // With the capture the release arrives here even when the pointer has left the button.
      SetCapture(hwnd());
      pushed_ = true;
      Redraw();
      return 0;
    case WM_LBUTTONUP: {
      // Read before pushed_ is cleared here and, through ReleaseCapture, in WM_CAPTURECHANGED.
      bool was = pushed_;
      pushed_ = false;
      if (GetCapture() == hwnd()) ReleaseCapture();
      Redraw();
      RECT r;
      GetClientRect(hwnd(), &r);
      // The coordinates are signed: a release 3 pixels left of the button arrives as 0xFFFD and
      // must read as -3.
      POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      // A click needs both press and release on the button; dragging off it before letting go
      // cancels.
      if (was && PtInRect(&r, p)) NotifyParent(kClickedCode);
      return 0;
    }
    case WM_CAPTURECHANGED:
      pushed_ = false;
      Redraw();
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Redraw();
      return 0;
    default:
      return Control::Handle(message, wParam, lParam);
  }
}

// ---- ShadeButton -----------------------------------------------------------
ShadeButton::~ShadeButton() {
  if (shade_) DeleteObject(shade_);
  WipeContainer(windowText_);
}

bool ShadeButton::Create(HWND parent, int id, bool takesFocus) {
  return Control::Create(kShadeButtonClass, parent, id, takesFocus ? WS_TABSTOP : 0);
}

void ShadeButton::SetShade(int pattern, int granularity) {
  pattern_ = pattern;
  granularity_ = granularity;
  shadeWidth_ = shadeHeight_ = 0;  // built for the key's size at its next paint
  Redraw();
}

void ShadeButton::SetPlainCaption(const std::u16string& caption) {
  windowText_ = caption;
  sealed_ = false;
  SetWindowTextW(hwnd(), W(windowText_));
  Redraw();
}

void ShadeButton::SetSealedCaption(const std::u16string& sealed, uint8_t keyChoice) {
  windowText_ = sealed;
  // Kept with the text because Paint needs both to unseal the caption.
  keyChoice_ = keyChoice;
  sealed_ = true;
  SetWindowTextW(hwnd(), W(windowText_));  // what another process may read: base64 only
  Redraw();
}

void ShadeButton::SetFont(HFONT font) {
  font_ = font;
  Redraw();
}

void ShadeButton::BuildShade(int width, int height) {
  if (shade_) DeleteObject(shade_);
  shade_ = nullptr;
  // The size is noted before anything can fail, so a failed build is not repeated at each paint;
  // Paint then fills the key with the plain button colour.
  shadeWidth_ = width;
  shadeHeight_ = height;
  if (width <= 0 || height <= 0) return;
  ShadeColours colours{Lighter(Rgb(GetSysColor(COLOR_HIGHLIGHT))), Rgb(GetSysColor(COLOR_BTNFACE)),
                       Rgb(GetSysColor(COLOR_BTNSHADOW))};
  // The noise comes from the ciphers' generator, one block at a time.
  std::array<uint8_t, 64> pool{};
  // Starting at the end makes the first call fetch a block; call 65 fetches the next.
  size_t used = pool.size();
  auto noise = [&](uint32_t n) {
    if (used == pool.size()) {
      // If no random bytes come, the block is zeros and noise yields 0. That changes the look of
      // the key, not its function.
      if (!RandomBytes(pool)) pool.fill(0);
      used = 0;
    }
    // n must not be 0. Byte 200 with n = 16 gives 8.
    return static_cast<uint32_t>(pool[used++]) % n;
  };
  std::vector<uint32_t> pixels = BuildKeyShade(width, height, pattern_, granularity_, colours, noise);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  shade_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // A 32-bit row has no padding and a pixel is 0x00RRGGBB, the form the colours above have, so the
  // values go over in one copy. There must be no more than width * height of them.
  if (shade_ && bits) std::copy(pixels.begin(), pixels.end(), static_cast<uint32_t*>(bits));
}

void ShadeButton::Paint(HDC dc, const RECT& area) {
  // Builds again after a size change or SetShade. Hover and press repaints reuse the bitmap, so
  // the noise does not change under the pointer.
  if (shadeWidth_ != area.right || shadeHeight_ != area.bottom) BuildShade(area.right, area.bottom);
  if (shade_) {
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, shade_);
    BitBlt(dc, 0, 0, area.right, area.bottom, source, 0, 0, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
  } else {
    Fill(dc, area, GetSysColor(COLOR_BTNFACE));
  }
  if (hover_ || pushed_) {
    // A light veil over the shade while the pointer is on the key.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(pushed_ ? 40 : 70), 0};
    HDC white = CreateCompatibleDC(dc);
    HBITMAP one = CreateCompatibleBitmap(dc, 1, 1);
    HGDIOBJ old = SelectObject(white, one);
    SetPixel(white, 0, 0, RGB(255, 255, 255));
    // Stretches the one white pixel over the key. A channel of 100 rises to about 143 under the
    // pointer and to about 124 while pressed, so pressing darkens the key again.
    GdiAlphaBlend(dc, 0, 0, area.right, area.bottom, white, 0, 0, 1, 1, blend);
    SelectObject(white, old);
    DeleteObject(one);
    DeleteDC(white);
  }
  HBRUSH frame = CreateSolidBrush(GetSysColor(pushed_ ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW));
  FrameRect(dc, &area, frame);
  DeleteObject(frame);
  HGDIOBJ oldFont = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  ::SetTextColor(dc, textColour_);
  RECT r = area;
  if (pushed_) OffsetRect(&r, 1, 1);
  if (!sealed_) {
    DrawLine(dc, windowText_, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  } else {
    // The readable caption exists as text in this local string alone and is wiped whether or not
    // unsealing worked. Without crypto_ or on a failure the key is drawn with no caption.
    std::u16string caption;
    if (crypto_ && crypto::UnsealDisplayText(*crypto_, keyChoice_, windowText_, caption) == 0)
      DrawLine(dc, caption, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    WipeContainer(caption);
  }
  SelectObject(dc, oldFont);
}

LRESULT ShadeButton::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEMOVE:
      if (!hover_) {
        hover_ = true;
        // Windows reports the leaving once per request, so tracking is asked for anew each time
        // the pointer enters.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd(), 0};
        TrackMouseEvent(&track);
        Redraw();
      }
      return 0;
    case WM_MOUSELEAVE:
      hover_ = false;
      Redraw();
      return 0;
    case WM_LBUTTONDOWN:
    // A quick second press must count as a press too, whichever of the two messages reports it.
    case WM_LBUTTONDBLCLK:
      SetCapture(hwnd());
      pushed_ = true;
      Redraw();
      return 0;
    case WM_LBUTTONUP: {
      bool was = pushed_;
      pushed_ = false;
      if (GetCapture() == hwnd()) ReleaseCapture();
      Redraw();
      RECT r;
      GetClientRect(hwnd(), &r);
      POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (was && PtInRect(&r, p)) NotifyParent(kClickedCode);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // After a normal release pushed_ is already false, so this repaints only when the press was
      // broken off from elsewhere.
      if (pushed_) {
        pushed_ = false;
        Redraw();
      }
      return 0;
    case WM_GETOBJECT:
      return 0;  // no accessibility proxy beyond the (sealed) window text
    default:
      return Control::Handle(message, wParam, lParam);
  }
}

// ---- SecureStatic ----------------------------------------------------------
SecureStatic::~SecureStatic() {
  // The tooltip is a separate window that subclasses the field, so it goes before the base class
  // destroys the field.
  if (tooltip_) DestroyWindow(tooltip_);
  WipeContainer(text_);
}

bool SecureStatic::Create(HWND parent, int id) {
  if (!Control::Create(kSecureStaticClass, parent, id, 0)) return false;
  tooltip_ =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The field works without its tip, so a failure here does not fail Create.
  if (tooltip_) {
    std::u16string tip(kFieldTip);
    TOOLINFOW info{};
    info.cbSize = sizeof(info);
    // The tool is named by its window handle, and the tooltip watches that window's mouse messages
    // by itself.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = parent;
    info.uId = reinterpret_cast<UINT_PTR>(hwnd());
    info.lpszText = const_cast<wchar_t*>(W(tip));
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    // Setting a maximum width lets the long tip wrap over several lines.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 400);
  }
  return true;
}

void SecureStatic::SetValue(const std::u16string& text, int mode, bool sealed, uint8_t displayChoice) {
  if (text == text_ && mode == mode_ && sealed == sealed_ && displayChoice == displayChoice_) return;
  // The old value is wiped before the assignment, which might otherwise free its buffer with the
  // text still in it.
  WipeContainer(text_);
  text_ = text;
  mode_ = mode;
  sealed_ = sealed;
  displayChoice_ = displayChoice;
  SetWindowTextW(hwnd(), W(text_));  // base64 or "*" only
  Redraw();
}

// Asks for no repaint; the new count shows the next time the field is drawn.
void SecureStatic::SetCellCount(int32_t maxLen) { cells_ = SecureCellCount(maxLen); }

void SecureStatic::SetBackgroundColor(COLORREF colour) {
  if (colour == background_) return;
  background_ = colour;
  Redraw();
}

void SecureStatic::SetFonts(HFONT digits, HFONT plain, HFONT other, int dpi) {
  dpi_ = dpi;
  digitsFont_ = digits;
  plainFont_ = plain;
  otherFont_ = other;
  Redraw();
}

void SecureStatic::Paint(HDC dc, const RECT& area) {
  Fill(dc, area, background_);
  HBRUSH frame = CreateSolidBrush(RGB(0xA0, 0xA0, 0xA0));
  FrameRect(dc, &area, frame);
  DeleteObject(frame);
  std::u16string shown;
  // The plain and digit modes need the readable text, so a sealed value is opened here. In other
  // modes text_ is drawn as it stands.
  if ((mode_ == kDrawPlain || mode_ == kDrawDigits) && sealed_) {
    // A failure leaves the field empty, with nothing of a partial result drawn.
    if (!crypto_ || crypto::UnsealDisplayText(*crypto_, displayChoice_, text_, shown) != 0) shown.clear();
  } else {
    shown = text_;
  }
  HFONT font = mode_ == kDrawDigits ? digitsFont_ : mode_ == kDrawPlain ? plainFont_ : otherFont_;
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  ::SetTextColor(dc, textColour_);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const int lineHeight = metrics.tmHeight;
  // perLine is a divisor below, so it must not be 0.
  const SecureCells cells = SecureFieldCells(mode_, cells_, area.right);
  // The second line sits 14 pixels lower at 96 dots per inch.
  const int secondLine = ScaleToDpi(14, dpi_);
  const int lineStep = std::max(secondLine, 1);
  // Centres one line or two. With a height of 40, a line height of 16 and a step of 14, one line
  // starts at 12 and two start at 5.
  const int top = (area.bottom - (shown.size() > cells.perLine ? lineHeight + lineStep : lineHeight)) / 2;
  for (size_t i = 0; i < shown.size(); ++i) {
    int column = static_cast<int>(i % cells.perLine);
    int line = static_cast<int>(i / cells.perLine);
    RECT r{4 + column * cells.cellWidth, top + line * lineStep, 4 + (column + 1) * cells.cellWidth,
           top + line * lineStep + lineHeight};
    wchar_t ch = static_cast<wchar_t>(shown[i]);
    // Drawing one character at a time centres it in its cell, whatever its own width.
    DrawTextW(dc, &ch, 1, &r, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    ch = 0;
  }
  SelectObject(dc, old);
  // A new early return above would skip this wipe.
  WipeContainer(shown);
}

LRESULT SecureStatic::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      // Either button counts, on release and without a tracked press; the parent gets the same
      // code for both.
      NotifyParent(STN_CLICKED);
      return 0;
    case WM_GETOBJECT:
      return 0;
    default:
      return Control::Handle(message, wParam, lParam);
  }
}

}  // namespace zk::ui::win32
