// The dialogs' six custom-drawn controls (Qt 6 Widgets, QPainter). Two of
// them carry the PIN pad's protection: ShadeButton (CxShadeButton) and
// SecureStatic (CSecureStatic) hold only sealed text or "*" as their text
// and accessible name, and decipher a sealed text only inside paintEvent,
// into a buffer that is wiped before the handler returns.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <string>

namespace zk::crypto {
class CryptoContext;
}

namespace zk::ui {

// COLORREF (0x00BBGGRR) to a Qt colour.
QColor FromColorRef(uint32_t colorRef);
// The dialogs' face name; mapped to a Traditional Chinese font of the system.
inline constexpr char16_t kDialogFace[] = u"微軟正黑體";
// Installs the face-name substitution once (after the application exists).
void InstallDialogFonts();
QFont DialogFont(int pixelSize, int weight);
QFont DialogPointFont(int pointSize, bool bold);

// CXColorStatic: text with its own colours, alignment and margins.
class ColorStatic : public QWidget {
  Q_OBJECT
 public:
  explicit ColorStatic(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  void setTextColor(uint32_t colorRef);
  void setBackgroundColor(uint32_t colorRef);
  void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; }
  void setSingleLine(bool singleLine) { singleLine_ = singleLine; }
  void setMargins(int left, int top);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QColor textColor_{0x60, 0x60, 0x60};
  QColor background_{Qt::white};
  Qt::Alignment alignment_ = Qt::AlignLeft;
  bool singleLine_ = true;
  int left_ = 0, top_ = 0;
};

// CColorEdit: an edit with its own text and background colours.
class ColorEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit ColorEdit(QWidget* parent = nullptr);
  void setTextColor(uint32_t colorRef);
  void setBackgroundColor(uint32_t colorRef);

 private:
  void ApplyPalette();
  QColor text_{0x60, 0x60, 0x60};
  QColor background_{Qt::white};
};

// CButtonEx: a push button drawn with its face colour.
class ButtonEx : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ButtonEx(QWidget* parent = nullptr);
  void setFaceColor(uint32_t colorRef) { face_ = FromColorRef(colorRef); }
  void setTextColor(uint32_t colorRef) { textColor_ = FromColorRef(colorRef); }
  QSize sizeHint() const override { return {100, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor face_{0x00, 0x6F, 0xA6};
  QColor textColor_{Qt::white};
};

// CxShadeButton: a key with a shaded face. Its caption is either plain
// text or a sealed caption deciphered with the caption key choice to draw.
class ShadeButton : public QAbstractButton {
  Q_OBJECT
 public:
  ShadeButton(const crypto::CryptoContext* crypto, QWidget* parent = nullptr);
  // Pattern 0..31 and granularity 0..19 (drawn at random per key).
  void setShade(int pattern, int granularity);
  void setPlainCaption(const QString& caption);
  void setSealedCaption(const std::u16string& sealed, uint8_t keyChoice);
  void setTextColor(uint32_t colorRef) { textColor_ = FromColorRef(colorRef); }
  bool captionSealed() const { return sealed_; }
  int shadePattern() const { return pattern_; }
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void BuildShade();
  const crypto::CryptoContext* crypto_;
  std::u16string windowText_;  // plain caption or base64 of the sealed one
  bool sealed_ = false;
  uint8_t keyChoice_ = 0;
  int pattern_ = 0, granularity_ = 0;
  bool hover_ = false;
  QImage shade_;
  QColor textColor_{0x60, 0x60, 0x60};
};

// CSecureStatic: a row's value, drawn one character per cell. The text is
// sealed (drawing modes 0 and 10) or shown as it stands (3, 5).
class SecureStatic : public QWidget {
  Q_OBJECT
 public:
  SecureStatic(const crypto::CryptoContext* crypto, QWidget* parent = nullptr);
  void setValue(const std::u16string& text, int mode, bool sealed, uint8_t displayChoice);
  void setCellCount(int maxLen);
  void setBackgroundColor(uint32_t colorRef);
  uint32_t backgroundColorRef() const { return backgroundRef_; }
  int drawingMode() const { return mode_; }
  const std::u16string& windowText() const { return text_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  const crypto::CryptoContext* crypto_;
  std::u16string text_;
  int mode_ = 0;
  bool sealed_ = false;
  uint8_t displayChoice_ = 0;
  int cells_ = 16;
  uint32_t backgroundRef_ = 0xFFFFFF;
  QColor textColor_{0x60, 0x60, 0x60};
};

// CPictureEx: a still picture (the first frame of a GIF) on white.
class PictureEx : public QWidget {
  Q_OBJECT
 public:
  explicit PictureEx(QWidget* parent = nullptr);
  bool loadFile(const QString& path);
  bool loadData(const QByteArray& data);
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

}  // namespace zk::ui
