#include "ui/dialog_controls.h"

#include "base/secure_text.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QStyleOptionFocusRect>
#include <algorithm>

#include "crypto/key_table.h"

namespace zk::ui {
namespace {

QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

void WipeQString(QString& text) {
  if (!text.isEmpty()) {
    text.detach();
    SecureWipe(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
  }
  text.clear();
}

void WipeU16(std::u16string& text) { WipeContainer(text); }

QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

}  // namespace

QColor FromColorRef(uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

void InstallDialogFonts() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QStringList candidates = {"Noto Sans CJK TC", "Noto Sans TC", "Noto Sans Mono CJK TC", "WenQuanYi Micro Hei",
                            "AR PL UMing TW"};
  QStringList families = QFontDatabase::families();
  for (const auto& candidate : candidates)
    if (families.contains(candidate)) QFont::insertSubstitution(Q(kDialogFace), candidate);
}

QFont DialogFont(int pixelSize, int weight) {
  QFont font(Q(kDialogFace));
  font.setPixelSize(pixelSize);
  font.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
  return font;
}

QFont DialogPointFont(int pointSize, bool bold) {
  QFont font(Q(kDialogFace));
  font.setPointSize(pointSize);
  font.setBold(bold);
  return font;
}

// ---- ColorStatic ---------------------------------------------------------
ColorStatic::ColorStatic(QWidget* parent) : QWidget(parent) { setContextMenuPolicy(Qt::NoContextMenu); }

void ColorStatic::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  update();
}
void ColorStatic::setTextColor(uint32_t c) {
  textColor_ = FromColorRef(c);
  update();
}
void ColorStatic::setBackgroundColor(uint32_t c) {
  background_ = FromColorRef(c);
  update();
}
void ColorStatic::setMargins(int left, int top) {
  left_ = left;
  top_ = top;
  update();
}

void ColorStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  p.setPen(textColor_);
  p.setFont(font());
  QRect r = rect().adjusted(left_, top_, 0, 0);
  int flags = static_cast<int>(alignment_) | (singleLine_ ? Qt::AlignVCenter | Qt::TextSingleLine : Qt::TextWordWrap);
  p.drawText(r, flags, text_);
}

// ---- ColorEdit -----------------------------------------------------------
ColorEdit::ColorEdit(QWidget* parent) : QLineEdit(parent) { ApplyPalette(); }
void ColorEdit::setTextColor(uint32_t c) {
  text_ = FromColorRef(c);
  ApplyPalette();
}
void ColorEdit::setBackgroundColor(uint32_t c) {
  background_ = FromColorRef(c);
  ApplyPalette();
}
void ColorEdit::ApplyPalette() {
  QPalette pal = palette();
  pal.setColor(QPalette::Base, background_);
  pal.setColor(QPalette::Text, text_);
  setPalette(pal);
}

// ---- ButtonEx ------------------------------------------------------------
ButtonEx::ButtonEx(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setContextMenuPolicy(Qt::NoContextMenu);
}

void ButtonEx::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  bool pushed = isDown();
  p.fillRect(r, isEnabled() ? face_ : FromColorRef(0xDDDDDD));
  p.setPen(pushed ? palette().color(QPalette::Dark) : palette().color(QPalette::Light));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(pushed ? palette().color(QPalette::Light) : palette().color(QPalette::Shadow));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = r.adjusted(3, 3, -3, -3);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
  }
  p.setPen(isEnabled() ? textColor_ : FromColorRef(0x606060));
  p.setFont(font());
  p.drawText(r.translated(pushed ? 1 : 0, pushed ? 1 : 0), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- ShadeButton ---------------------------------------------------------
ShadeButton::ShadeButton(const crypto::CryptoContext* crypto, QWidget* parent)
    : QAbstractButton(parent), crypto_(crypto) {
  setContextMenuPolicy(Qt::NoContextMenu);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setAttribute(Qt::WA_Hover);
  setAcceptDrops(false);
}

void ShadeButton::setShade(int pattern, int granularity) {
  pattern_ = pattern;
  granularity_ = granularity;
  BuildShade();
  update();
}

void ShadeButton::setPlainCaption(const QString& caption) {
  windowText_ = caption.toStdU16String();
  sealed_ = false;
  setAccessibleName(caption);
  update();
}

void ShadeButton::setSealedCaption(const std::u16string& sealed, uint8_t keyChoice) {
  windowText_ = sealed;
  keyChoice_ = keyChoice;
  sealed_ = true;
  setAccessibleName(Q(sealed));  // what another process may read: base64 only
  update();
}

void ShadeButton::resizeEvent(QResizeEvent*) { BuildShade(); }
void ShadeButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}
void ShadeButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

// The shade: a blend of the system's highlight, face and shadow colours in
// one of several directions, with noise whose strength is the granularity.
void ShadeButton::BuildShade() {
  QSize size = this->size();
  if (size.isEmpty()) return;
  shade_ = QImage(size, QImage::Format_RGB32);
  QColor light = palette().color(QPalette::Highlight).lighter(170);
  QColor face = palette().color(QPalette::Button);
  QColor dark = palette().color(QPalette::Mid);
  auto* random = QRandomGenerator::global();
  int w = size.width(), h = size.height();
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(shade_.scanLine(y));
    for (int x = 0; x < w; ++x) {
      double fx = w > 1 ? static_cast<double>(x) / (w - 1) : 0, fy = h > 1 ? static_cast<double>(y) / (h - 1) : 0;
      double t = 0;
      switch (pattern_ % 8) {
        case 0:
          t = fy;
          break;
        case 1:
          t = 1 - fy;
          break;
        case 2:
          t = fx;
          break;
        case 3:
          t = (fx + fy) / 2;
          break;
        case 4:
          t = (1 - fx + fy) / 2;
          break;
        case 5:
          t = std::abs(fy - 0.5) * 2;
          break;
        case 6:
          t = std::abs(fx - 0.5) * 2;
          break;
        default:
          t = std::min(1.0, std::hypot(fx - 0.5, fy - 0.5) * 1.4);
          break;
      }
      QColor c = pattern_ & 8 ? Mix(face, dark, t * 0.6) : Mix(light, face, t);
      int noise = granularity_ > 0 ? static_cast<int>(random->bounded(2 * granularity_ + 1)) - granularity_ : 0;
      line[x] = qRgb(std::clamp(c.red() + noise, 0, 255), std::clamp(c.green() + noise, 0, 255),
                     std::clamp(c.blue() + noise, 0, 255));
    }
  }
}

void ShadeButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  if (!shade_.isNull()) p.drawImage(r.topLeft(), shade_);
  if (hover_ || isDown()) p.fillRect(r, QColor(255, 255, 255, isDown() ? 40 : 70));
  p.setPen(palette().color(isDown() ? QPalette::Dark : QPalette::Mid));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(textColor_);
  p.setFont(font());
  QRect textRect = r.translated(isDown() ? 1 : 0, isDown() ? 1 : 0);
  if (!sealed_) {
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, Q(windowText_));
    return;
  }
  std::u16string caption;
  if (crypto_ && crypto::UnsealDisplayText(*crypto_, keyChoice_, windowText_, caption) == 0) {
    QString text = Q(caption);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text);
    WipeQString(text);
  }
  WipeU16(caption);
}

// ---- SecureStatic --------------------------------------------------------
SecureStatic::SecureStatic(const crypto::CryptoContext* crypto, QWidget* parent) : QWidget(parent), crypto_(crypto) {
  setContextMenuPolicy(Qt::NoContextMenu);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setAcceptDrops(false);
  setToolTip(QString::fromUtf16(u"請將滑鼠移至此欄位或使用滑鼠右鍵點擊欲輸入之欄位 , 以顯示動態鍵盤"));
}

void SecureStatic::setValue(const std::u16string& text, int mode, bool sealed, uint8_t displayChoice) {
  WipeU16(text_);
  text_ = text;
  mode_ = mode;
  sealed_ = sealed;
  displayChoice_ = displayChoice;
  setAccessibleName(Q(text_));  // base64 or "*" only
  update();
}

void SecureStatic::setCellCount(int maxLen) { cells_ = maxLen <= 0 ? 16 : std::clamp(maxLen, 16, 22); }

void SecureStatic::setBackgroundColor(uint32_t c) {
  backgroundRef_ = c;
  update();
}

void SecureStatic::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) emit clicked();
}

void SecureStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FromColorRef(backgroundRef_));
  p.setPen(FromColorRef(0xA0A0A0));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  std::u16string shown;
  bool enciphered = (mode_ == 0 || mode_ == 10) && sealed_;
  if (enciphered) {
    if (!crypto_ || crypto::UnsealDisplayText(*crypto_, displayChoice_, text_, shown) != 0) shown.clear();
  } else {
    shown = text_;
  }
  int divisor = mode_ == 10 ? cells_ + 4 : mode_ == 5 ? 31 : cells_ + 1;
  int cell = std::max(1, width() / divisor);
  size_t perLine = mode_ == 5 ? 31 : 22;
  if (mode_ == 10)
    p.setFont(DialogFont(16, 400));
  else if (mode_ == 0)
    p.setFont(DialogFont(12, 400));
  else
    p.setFont(font());
  p.setPen(textColor_);
  int lineHeight = p.fontMetrics().height();
  int top = (height() - (shown.size() > perLine ? lineHeight + 14 : lineHeight)) / 2;
  for (size_t i = 0; i < shown.size(); ++i) {
    int column = static_cast<int>(i % perLine);
    int line = static_cast<int>(i / perLine);
    QRect r(4 + column * cell, top + line * 14, cell, lineHeight);
    QChar ch(shown[i]);
    p.drawText(r, Qt::AlignCenter, QString(ch));
    ch = QChar();
  }
  WipeU16(shown);
}

// ---- PictureEx -----------------------------------------------------------
PictureEx::PictureEx(QWidget* parent) : QWidget(parent) {}
bool PictureEx::loadFile(const QString& path) {
  image_ = QImage(path);
  update();
  return !image_.isNull();
}
bool PictureEx::loadData(const QByteArray& data) {
  image_ = QImage::fromData(data);
  update();
  return !image_.isNull();
}
void PictureEx::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (!image_.isNull()) p.drawImage(rect(), image_);
}

}  // namespace zk::ui
