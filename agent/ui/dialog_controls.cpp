/*
 * Draws the dialogs' controls with QPainter from state that their setters store. A visible change
 * calls update(), and the paint event that follows reads the state; ColorEdit instead puts its
 * colours into the palette and lets QLineEdit paint. ShadeButton and SecureStatic unseal a sealed
 * text at each paint through the CryptoContext and wipe the result afterwards. Dialog fonts come
 * from one shared list, and InstallDialogFonts maps their face name to fonts the system has.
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

namespace zk::ui {
namespace {

// The characters are copied, so a QString made from a deciphered text needs a wipe of its own.
QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// detach() gives the string its own buffer first, so the overwrite cannot change other QStrings
// that share the text. It reaches the original characters only while this string is their sole
// owner.
void WipeQString(QString& text) {
  if (!text.isEmpty()) {
    text.detach();
    SecureWipe(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
  }
  text.clear();
}

void WipeU16(std::u16string& text) { WipeContainer(text); }

}  // namespace

// The lowest byte is red: 0xA66F00 gives red 0x00, green 0x6F and blue 0xA6.
QColor FromColorRef(uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// Candidates are registered in order of preference and only when installed. With none of them
// present, no substitution is made and Qt picks its own fallback.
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

namespace {

// One shared font object per size and weight: copies share its resolved
// font engines, so widgets and paint events do not each look them up again.
// Kept for the life of the process, like Qt's own font cache.
const QFont& SharedDialogFont(bool points, int size, bool bold) {
  // The points flag is part of the key, so 12 points and 12 pixels get separate entries.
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
  if (points) {
    font.setPointSize(size);
    font.setBold(bold);
  } else {
    font.setPixelSize(size);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
  }
  fonts->push_back({points, size, bold, font});
  // The reference holds only until the next push_back, which may move the entries. DialogFont and
  // DialogPointFont copy the font at once by returning it by value.
  return fonts->back().font;
}

}  // namespace

// Only two weights exist here: 700 and above is bold, while 400 and 600 both give the normal
// weight.
QFont DialogFont(int pixelSize, int weight) { return SharedDialogFont(false, pixelSize, weight >= 700); }

QFont DialogPointFont(int pointSize, bool bold) { return SharedDialogFont(true, pointSize, bold); }

// ---- ColorStatic ---------------------------------------------------------
ColorStatic::ColorStatic(QWidget* parent) : QWidget(parent) { setContextMenuPolicy(Qt::NoContextMenu); }

void ColorStatic::setText(const QString& text) {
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
  // Margins move only the left and top edges; the text may run to the right and bottom edges of
  // the control.
  QRect r = rect().adjusted(left_, top_, 0, 0);
  // A single line is centred vertically whatever the alignment says about the horizontal;
  // otherwise the text wraps at words.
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
// Starts from the current palette so that the roles not set here, such as the selection colours,
// keep their values.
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
  // Light on the top and left with shadow on the bottom and right looks raised. Swapping the sides
  // while the button is down makes it look sunken, and the caption moves by 1 pixel to match.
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

// The empty image no longer matches the key's size, which is what makes paintEvent call BuildShade
// again.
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

// windowText_ holds either kind of caption, so sealed_ and keyChoice_ must change together with
// it: paintEvent relies on them to decide whether to unseal and with which key choice.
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
  QColor light = palette().color(QPalette::Highlight).lighter(170);
  QColor face = palette().color(QPalette::Button);
  QColor dark = palette().color(QPalette::Mid);
  // Patterns 8..15 blend the face towards the shadow, the others the
  // highlight towards the face.
  const QColor& from = pattern_ & 8 ? face : light;
  // The test looks at one bit, so patterns 24..31 use the face and shadow pair as well, and 16..23
  // the highlight and face pair.
  const QColor& to = pattern_ & 8 ? dark : face;
  const float reach = pattern_ & 8 ? 0.6f : 1.0f;
  const float base[3] = {static_cast<float>(from.red()), static_cast<float>(from.green()),
                         static_cast<float>(from.blue())};
  // A pixel is base + span * t. With face red 240, shadow red 160 and reach 0.6 the span is -48,
  // so the red runs from 240 at t = 0 to 192 at t = 1.
  const float span[3] = {(static_cast<float>(to.red()) - base[0]) * reach,
                         (static_cast<float>(to.green()) - base[1]) * reach,
                         (static_cast<float>(to.blue()) - base[2]) * reach};
  // The noise comes from a generator of this key's own, seeded from the
  // system-seeded global one: as random per key, without a lock per pixel.
  QRandomGenerator noise(QRandomGenerator::global()->generate());
  const int g = granularity_;
  shade_ = QImage(size, QImage::Format_RGB32);
  int w = size.width(), h = size.height();
  // Scales the pixel index to 0..1: at a width of 40 the last column is 39/39 = 1. A key one pixel
  // wide or high uses 0 instead of dividing by zero.
  const float sx = w > 1 ? 1.0f / static_cast<float>(w - 1) : 0, sy = h > 1 ? 1.0f / static_cast<float>(h - 1) : 0;
  for (int y = 0; y < h; ++y) {
    // Format_RGB32 stores each pixel as one 32-bit QRgb, which is what allows this cast.
    auto* line = reinterpret_cast<QRgb*>(shade_.scanLine(y));
    const float fy = static_cast<float>(y) * sy;
    for (int x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x) * sx;
      float t = 0;
      // The low three bits choose the direction independently of the colour pair: pattern 26 runs
      // left to right (26 % 8 = 2) from face to shadow (26 & 8 is set).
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
          // Zero on the middle row and 1 at the top and bottom, so the blend mirrors around the
          // centre; the next case does the same across the width.
          t = std::abs(fy - 0.5f) * 2;
          break;
        case 6:
          t = std::abs(fx - 0.5f) * 2;
          break;
        default:
          // Radial: t is 0 in the centre, 0.7 at the middle of an edge and about 0.99 in a corner
          // (0.707 * 1.4).
          t = std::min(1.0f, std::sqrt((fx - 0.5f) * (fx - 0.5f) + (fy - 0.5f) * (fy - 0.5f)) * 1.4f);
          break;
      }
      // Gives -g..g: for g = 3, bounded(7) yields 0..6 and the subtraction -3..3. The cast to int
      // comes first because an unsigned difference would wrap. All three channels share n, so the
      // noise changes the brightness and barely the hue.
      const int n = g > 0 ? static_cast<int>(noise.bounded(static_cast<quint32>(2 * g + 1))) - g : 0;
      auto channel = [&](int i) {
        // Noise can push a channel out of range, so 250 + 10 is held at 255 before it goes into
        // the pixel.
        return std::clamp(static_cast<int>(std::lround(base[i] + span[i] * t)) + n, 0, 255);
      };
      line[x] = qRgb(channel(0), channel(1), channel(2));
    }
  }
}

void ShadeButton::paintEvent(QPaintEvent*) {
  // Covers the first paint, a resize and a new shade alike, since each leaves the stored image
  // with another size than the key.
  if (shade_.size() != size()) BuildShade();
  QPainter p(this);
  QRect r = rect();
  if (!shade_.isNull()) p.drawImage(r.topLeft(), shade_);
  // The white veil is weaker while the key is down (40) than while it is hovered (70), so pressing
  // a hovered key darkens it.
  if (hover_ || isDown()) p.fillRect(r, QColor(255, 255, 255, isDown() ? 40 : 70));
  p.setPen(palette().color(isDown() ? QPalette::Dark : QPalette::Mid));
  // A one-pixel outline extends one pixel past the rectangle's width and height, hence the -1 to
  // keep the right and bottom edges visible.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(textColor_);
  p.setFont(font());
  QRect textRect = r.translated(isDown() ? 1 : 0, isDown() ? 1 : 0);
  if (!sealed_) {
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, Q(windowText_));
    return;
  }
  std::u16string caption;
  // Without a context, or when unsealing fails, the key is drawn with no caption; the sealed text
  // is not shown in its place.
  if (crypto_ && crypto::UnsealDisplayText(*crypto_, keyChoice_, windowText_, caption) == 0) {
    QString text = Q(caption);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text);
    WipeQString(text);
  }
  // Outside the if, so anything a failed unseal left in the buffer is wiped too.
  WipeU16(caption);
}

// ---- SecureStatic --------------------------------------------------------
SecureStatic::SecureStatic(const crypto::CryptoContext* crypto, QWidget* parent) : QWidget(parent), crypto_(crypto) {
  setContextMenuPolicy(Qt::NoContextMenu);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setAcceptDrops(false);
  setToolTip(QString::fromUtf16(u"請將滑鼠移至此欄位或使用滑鼠右鍵點擊欲輸入之欄位 , 以顯示動態鍵盤"));
}

// The old text is wiped before the new one is copied in. The argument must therefore not be this
// control's own windowText() when the mode, sealed flag or key choice changes.
void SecureStatic::setValue(const std::u16string& text, int mode, bool sealed, uint8_t displayChoice) {
  if (text == text_ && mode == mode_ && sealed == sealed_ && displayChoice == displayChoice_) return;
  WipeU16(text_);
  text_ = text;
  mode_ = mode;
  sealed_ = sealed;
  displayChoice_ = displayChoice;
  setAccessibleName(Q(text_));  // base64 or "*" only
  update();
}

// Zero and negative lengths give 16, as does 6; 20 stays 20 and 30 becomes 22, the number of
// characters paintEvent puts on one line outside mode 5.
void SecureStatic::setCellCount(int maxLen) { cells_ = maxLen <= 0 ? 16 : std::clamp(maxLen, 16, 22); }

void SecureStatic::setBackgroundColor(uint32_t c) {
  if (c == backgroundRef_) return;
  backgroundRef_ = c;
  update();
}

// Both buttons count, on release, so a right click opens the field just as a left click does.
void SecureStatic::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) emit clicked();
}

void SecureStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FromColorRef(backgroundRef_));
  p.setPen(FromColorRef(0xA0A0A0));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  std::u16string shown;
  // Both conditions are needed: in other modes, or with sealed_ off, the stored text is drawn as
  // it stands.
  bool enciphered = (mode_ == 0 || mode_ == 10) && sealed_;
  if (enciphered) {
    // A failed unseal leaves an empty row instead of partial output or base64.
    if (!crypto_ || crypto::UnsealDisplayText(*crypto_, displayChoice_, text_, shown) != 0) shown.clear();
  } else {
    shown = text_;
  }
  // The divisor exceeds the cell count to leave room at the sides. With 16 cells and a width of
  // 340, mode 0 gives 340 / 17 = 20 pixels per cell and mode 10 gives 340 / 20 = 17.
  int divisor = mode_ == 10 ? cells_ + 4 : mode_ == 5 ? 31 : cells_ + 1;
  // The minimum of 1 keeps a very narrow control from getting cells of zero width.
  int cell = std::max(1, width() / divisor);
  size_t perLine = mode_ == 5 ? 31 : 22;
  if (mode_ == 10)
    p.setFont(DialogFont(16, 400));
  else if (mode_ == 0)
    p.setFont(DialogFont(12, 400));
  else
    p.setFont(font());
  p.setPen(textColor_);
  // Must follow the setFont calls, because the metrics are those of the painter's current font.
  int lineHeight = p.fontMetrics().height();
  // Centres one or two lines, the second 14 pixels below the first. At height 40 and line height
  // 15, one line starts at (40 - 15) / 2 = 12 and two at (40 - 29) / 2 = 5.
  int top = (height() - (shown.size() > perLine ? lineHeight + 14 : lineHeight)) / 2;
  for (size_t i = 0; i < shown.size(); ++i) {
    int column = static_cast<int>(i % perLine);
    int line = static_cast<int>(i / perLine);
    QRect r(4 + column * cell, top + line * 14, cell, lineHeight);
    QChar ch(shown[i]);
    p.drawText(r, Qt::AlignCenter, QString(ch));
    ch = QChar();
  }
  // Runs for unsealed text as well, so there is one exit from the handler and it always wipes the
  // copy.
  WipeU16(shown);
}

// ---- PictureEx -----------------------------------------------------------
PictureEx::PictureEx(QWidget* parent) : QWidget(parent) {}
// The old picture is replaced even when loading fails: the image is then null, the result is false
// and the control paints plain white.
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
  // The picture is stretched to fill the control, without keeping its aspect ratio.
  if (!image_.isNull()) p.drawImage(rect(), image_);
}

}  // namespace zk::ui
