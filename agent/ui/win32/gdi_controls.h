// The dialogs' custom-drawn controls in plain Win32 and GDI: each is a child
// window of a class of its own whose object lives as long as the window.
// ShadeButton (CxShadeButton) and SecureStatic (CSecureStatic) hold only
// sealed text or "*" as their window text, which is all another process can
// read, and decipher a sealed text only inside WM_PAINT, into a buffer that
// is wiped before the handler returns. Colours are COLORREF (0x00BBGGRR).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace zk::crypto {
class CryptoContext;
}

namespace zk::ui::win32 {

// What a control sends its parent: WM_COMMAND with the control's id and
// this code (BN_CLICKED for the buttons, STN_CLICKED for a value field
// released on with the left or right button).
inline constexpr WORD kClickedCode = BN_CLICKED;

// Registers the window classes once per process.
bool RegisterControlClasses();

class Control {
 public:
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  HWND hwnd() const { return hwnd_; }
  int id() const { return id_; }
  void SetBounds(int x, int y, int width, int height);
  void Show(bool shown);
  bool shown() const;
  void Redraw();

 protected:
  Control() = default;
  // Creates the window of the class (its object is this).
  bool Create(const wchar_t* className, HWND parent, int id, DWORD style);
  virtual void Paint(HDC dc, const RECT& area) = 0;
  virtual LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void NotifyParent(WORD code);

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
  int id_ = 0;
};

// CXColorStatic.
class ColorStatic final : public Control {
 public:
  bool Create(HWND parent, int id);
  void SetText(const std::u16string& text);
  const std::u16string& text() const { return text_; }
  void SetTextColor(COLORREF colour);
  void SetBackgroundColor(COLORREF colour);
  void SetFont(HFONT font);
  void SetAlignment(UINT drawTextAlignment) { alignment_ = drawTextAlignment; }
  void SetSingleLine(bool singleLine) { singleLine_ = singleLine; }
  void SetMargins(int left, int top);

 protected:
  void Paint(HDC dc, const RECT& area) override;

 private:
  std::u16string text_;
  COLORREF textColour_ = 0x606060;
  COLORREF background_ = 0xFFFFFF;
  HFONT font_ = nullptr;
  UINT alignment_ = DT_LEFT;
  bool singleLine_ = true;
  int left_ = 0, top_ = 0;
};

// CButtonEx: OK and Cancel.
class ButtonEx final : public Control {
 public:
  bool Create(HWND parent, int id);
  void SetText(const std::u16string& text);
  void SetFaceColor(COLORREF colour) { face_ = colour; }
  void SetTextColor(COLORREF colour) { textColour_ = colour; }
  void SetFont(HFONT font);
  void Enable(bool enabled);
  bool enabled() const;

 protected:
  void Paint(HDC dc, const RECT& area) override;
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  std::u16string text_;
  COLORREF face_ = 0xA66F00;
  COLORREF textColour_ = 0xFFFFFF;
  HFONT font_ = nullptr;
  bool pushed_ = false;
};

// CxShadeButton: a key with a shaded face and a plain or sealed caption.
class ShadeButton final : public Control {
 public:
  explicit ShadeButton(const crypto::CryptoContext* crypto) : crypto_(crypto) {}
  ~ShadeButton() override;
  bool Create(HWND parent, int id, bool takesFocus);
  // Pattern 0..31, granularity 0..19.
  void SetShade(int pattern, int granularity);
  void SetPlainCaption(const std::u16string& caption);
  void SetSealedCaption(const std::u16string& sealed, uint8_t keyChoice);
  void SetTextColor(COLORREF colour) { textColour_ = colour; }
  void SetFont(HFONT font);
  bool captionSealed() const { return sealed_; }

 protected:
  void Paint(HDC dc, const RECT& area) override;
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void BuildShade(int width, int height);
  const crypto::CryptoContext* crypto_;
  std::u16string windowText_;  // plain caption or base64 of the sealed one
  bool sealed_ = false;
  uint8_t keyChoice_ = 0;
  int pattern_ = 0, granularity_ = 0;
  bool hover_ = false, pushed_ = false;
  HBITMAP shade_ = nullptr;
  int shadeWidth_ = 0, shadeHeight_ = 0;
  COLORREF textColour_ = 0x606060;
  HFONT font_ = nullptr;
};

// CSecureStatic: a row's value drawn one character per cell.
class SecureStatic final : public Control {
 public:
  explicit SecureStatic(const crypto::CryptoContext* crypto) : crypto_(crypto) {}
  ~SecureStatic() override;
  bool Create(HWND parent, int id);
  void SetValue(const std::u16string& text, int mode, bool sealed, uint8_t displayChoice);
  void SetCellCount(int32_t maxLen);
  void SetBackgroundColor(COLORREF colour);
  // Mode 10 and mode 0 fonts; other modes draw with the plain font.
  // dpi scales the second line's offset.
  void SetFonts(HFONT digits, HFONT plain, HFONT other, int dpi);
  int drawingMode() const { return mode_; }
  const std::u16string& windowText() const { return text_; }

 protected:
  void Paint(HDC dc, const RECT& area) override;
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  const crypto::CryptoContext* crypto_;
  std::u16string text_;
  int mode_ = 0;
  bool sealed_ = false;
  uint8_t displayChoice_ = 0;
  int cells_ = 16;
  COLORREF background_ = 0xFFFFFF;
  COLORREF textColour_ = 0x606060;
  HFONT digitsFont_ = nullptr, plainFont_ = nullptr, otherFont_ = nullptr;
  int dpi_ = 96;
  HWND tooltip_ = nullptr;
};

}  // namespace zk::ui::win32
