/*
 * Draws the dialogs' controls by hand and keeps their colours, fonts and captions. Setters store a
 * value and mostly ask for a repaint, and the paint handlers do the work from the stored state.
 * For sealed text, ShadeButton and SecureStatic keep the sealed form together with the key choice,
 * unseal it during each paint and wipe the buffer afterwards. InstallDialogFonts has to run before
 * the dialog fonts are first resolved if its substitutes are to apply, and it needs an existing
 * application object.
 */
#include "ui/dialog_controls.h"

#include "base/secure_text.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <cmath>
#include <vector>

#include "crypto/key_table.h"
#include "ui/pin_pad_layout.h"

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

}  // namespace

// The lowest byte is red and the third is blue, the reverse of QRgb: 0x0000FF gives red, and
// 0xA66F00 gives red 0x00, green 0x6F, blue 0xA6.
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
  // Substitutes are appended in the order of the candidates, so an earlier name is preferred when
  // several are installed.
  for (const auto& candidate : candidates)
    if (families.contains(candidate)) QFont::insertSubstitution(Q(kDialogFace), candidate);
}

namespace {

// One shared font object per size and weight: copies share its resolved
// font engines, so widgets and paint events do not each look them up again.
// Kept for the life of the process, like Qt's own font cache.
const QFont& SharedDialogFont(bool points, int size, bool bold) {
  struct Entry {
    bool points;
    int size;
    bool bold;
    QFont font;
  };
  static auto* fonts = new std::vector<Entry>();
  for (const Entry& e : *fonts)
    if (e.points == points && e.size == size && e.bold == bold) return e.font;
  QFont font(Q(kDialogFace));
  // Point sizes follow the screen's resolution and pixel sizes do not, so the two kinds are
  // separate entries even with equal numbers.
  if (points) {
    font.setPointSize(size);
    font.setBold(bold);
  } else {
    font.setPixelSize(size);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
  }
  fonts->push_back({points, size, bold, font});
  // A later push_back may move the entries, so this reference is good only until the next new font
  // is added. DialogFont and DialogPointFont copy it at once by returning a QFont by value.
  return fonts->back().font;
}

}  // namespace

// Weights are reduced to two: 700 and above is bold, anything lower is normal, so 600 is drawn as
// normal.
QFont DialogFont(int pixelSize, int weight) { return SharedDialogFont(false, pixelSize, weight >= 700); }

QFont DialogPointFont(int pointSize, bool bold) { return SharedDialogFont(true, pointSize, bold); }

// ---- ColorStatic ---------------------------------------------------------
ColorStatic::ColorStatic(QWidget* parent) : QWidget(parent) { setContextMenuPolicy(Qt::NoContextMenu); }

void ColorStatic::setText(const QString& text) {
  // An unchanged text ends here, which spares a repaint when the same text is set repeatedly.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  update();
}
void ColorStatic::setTextColor(uint32_t c) {
  QColor color = FromColorRef(c);
  if (color == textColor_) return;
  textColor_ = color;
  update();
}
void ColorStatic::setBackgroundColor(uint32_t c) {
  QColor color = FromColorRef(c);
  if (color == background_) return;
  background_ = color;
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
  // The margins move only the left and top edges; the text may still run to the right and bottom
  // edges of the control.
  QRect r = rect().adjusted(left_, top_, 0, 0);
  // Single-line text is centred vertically, while wrapped text starts at the top margin.
  int flags = static_cast<int>(alignment_) | (singleLine_ ? Qt::AlignVCenter | Qt::TextSingleLine : Qt::TextWordWrap);
  p.drawText(r, flags, text_);
}

// ---- ColorEdit -----------------------------------------------------------
ColorEdit::ColorEdit(QWidget* parent) : QLineEdit(parent) { ApplyPalette(); }
void ColorEdit::setTextColor(uint32_t c) {
  QColor color = FromColorRef(c);
  if (color == text_) return;
  text_ = color;
  ApplyPalette();
}
void ColorEdit::setBackgroundColor(uint32_t c) {
  QColor color = FromColorRef(c);
  if (color == background_) return;
  background_ = color;
  ApplyPalette();
}
void ColorEdit::ApplyPalette() {
  // Starting from the current palette leaves the other colour roles, such as the selection's, as
  // they were.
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
  // The light and dark edges change places while the button is down, which makes the face look
  // sunken; the label moves by one pixel to match.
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
  shade_ = QImage();  // drawn for the key's size at its next paint
  update();
}

void ShadeButton::setPlainCaption(const QString& caption) {
  windowText_ = caption.toStdU16String();
  sealed_ = false;
  setAccessibleName(caption);
  update();
}

// The caption is stored sealed and paintEvent unseals it with keyChoice, so the two must belong
// together.
void ShadeButton::setSealedCaption(const std::u16string& sealed, uint8_t keyChoice) {
  windowText_ = sealed;
  keyChoice_ = keyChoice;
  sealed_ = true;
  setAccessibleName(Q(sealed));  // what another process may read: base64 only
  update();
}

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
// Built once per size, when the key is first painted at that size.
void ShadeButton::BuildShade() {
  QSize size = this->size();
  if (size.isEmpty()) {
    shade_ = QImage();
    return;
  }
  // The alpha byte is masked off for the blend and put back as 0xFF when the pixels are copied
  // into the image.
  auto rgb = [](const QColor& c) { return static_cast<uint32_t>(c.rgb()) & 0xFFFFFFu; };
  ShadeColours colours{rgb(palette().color(QPalette::Highlight).lighter(170)), rgb(palette().color(QPalette::Button)),
                       rgb(palette().color(QPalette::Mid))};
  // The noise comes from a generator of this key's own, seeded from the
  // system-seeded global one: as random per key, without a lock per pixel.
  QRandomGenerator noise(QRandomGenerator::global()->generate());
  std::vector<uint32_t> pixels = BuildKeyShade(size.width(), size.height(), pattern_, granularity_, colours,
                                               [&](uint32_t n) { return noise.bounded(n); });
  shade_ = QImage(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    // The pixels lie row after row without gaps: in a key 40 wide, x 5 of row 2 is element 2 * 40
    // + 5 = 85.
    auto* line = reinterpret_cast<QRgb*>(shade_.scanLine(y));
    for (int x = 0; x < size.width(); ++x)
      line[x] =
          0xFF000000u | pixels[static_cast<size_t>(y) * static_cast<size_t>(size.width()) + static_cast<size_t>(x)];
  }
}

void ShadeButton::paintEvent(QPaintEvent*) {
  // This catches a resize as well as setShade, whose null image has an empty size. A key without
  // an area keeps the null image, and the drawing below is skipped.
  if (shade_.size() != size()) BuildShade();
  QPainter p(this);
  QRect r = rect();
  if (!shade_.isNull()) p.drawImage(r.topLeft(), shade_);
  // A white veil lightens the key, with alpha 40 while pressed and 70 under the mouse only;
  // pressed takes precedence.
  if (hover_ || isDown()) p.fillRect(r, QColor(255, 255, 255, isDown() ? 40 : 70));
  p.setPen(palette().color(isDown() ? QPalette::Dark : QPalette::Mid));
  // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so without the
  // -1 the right and bottom edges would be cut off.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(textColor_);
  p.setFont(font());
  QRect textRect = r.translated(isDown() ? 1 : 0, isDown() ? 1 : 0);
  if (!sealed_) {
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, Q(windowText_));
    return;
  }
  std::u16string caption;
  // Without a context, or when unsealing returns anything but 0, the key is drawn with no caption.
  // The buffer is wiped on either path, since a failed call may have left part of a text in it.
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
  if (text == text_ && mode == mode_ && sealed == sealed_ && displayChoice == displayChoice_) return;
  // The old text is wiped before the assignment, which could otherwise leave its characters in
  // memory. The new text must therefore not be a reference to text_ itself, as windowText()
  // returns.
  WipeU16(text_);
  text_ = text;
  mode_ = mode;
  sealed_ = sealed;
  displayChoice_ = displayChoice;
  setAccessibleName(Q(text_));  // base64 or "*" only
  update();
}

// Only the count is kept here; paintEvent derives the cell width and the characters per line from
// it and the current width.
void SecureStatic::setCellCount(int maxLen) { cells_ = SecureCellCount(maxLen); }

void SecureStatic::setBackgroundColor(uint32_t c) {
  if (c == backgroundRef_) return;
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
  // Unsealing applies to modes 0 and 10 only. In another mode the text is drawn as it stands, even
  // with sealed_ set.
  bool enciphered = (mode_ == 0 || mode_ == 10) && sealed_;
  if (enciphered) {
    // A failure leaves the field empty instead of showing the sealed text or a partial result.
    if (!crypto_ || crypto::UnsealDisplayText(*crypto_, displayChoice_, text_, shown) != 0) shown.clear();
  } else {
    shown = text_;
  }
  const SecureCells cells = SecureFieldCells(mode_, cells_, width());
  const int cell = cells.cellWidth;
  const size_t perLine = cells.perLine;
  if (mode_ == 10)
    p.setFont(DialogFont(16, 400));
  else if (mode_ == 0)
    p.setFont(DialogFont(12, 400));
  else
    p.setFont(font());
  p.setPen(textColor_);
  int lineHeight = p.fontMetrics().height();
  // Centres one line, or a block of two whose second line lies 14 pixels lower. With a height of
  // 40 and a line height of 16, one line starts at 12 and two start at 5.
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
  // A failed load also replaces the earlier picture: the image becomes null, the control paints
  // plain white and the result is false.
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
  // The picture is stretched to fill the control, without keeping its proportions.
  if (!image_.isNull()) p.drawImage(rect(), image_);
}

}  // namespace zk::ui
