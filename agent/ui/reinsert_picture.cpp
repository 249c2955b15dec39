/*
 * Paints the card sliding into the reader from plain QPainter shapes. A 50 ms timer steps frame_
 * from 0 to 39 and round again and requests a repaint; paintEvent works out the card's position
 * and the arrow's opacity from frame_ alone. The card is painted before the reader, so the
 * reader's body hides the part that has gone in.
 */
#include "ui/reinsert_picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zk::ui {
namespace {

constexpr int kFrames = 40;  // one slide-in every 2 s
constexpr int kFrameMs = 50;

void DrawReader(QPainter& p) {
  // The reader body, its slot and its light.
  QLinearGradient body(0, 60, 0, 150);
  body.setColorAt(0, QColor(0x5A, 0x5F, 0x66));
  body.setColorAt(1, QColor(0x2E, 0x32, 0x38));
  p.setPen(QPen(QColor(0x1E, 0x20, 0x24), 2));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(250, 62, 200, 86), 14, 14);
  p.setBrush(QColor(0x10, 0x10, 0x12));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(258, 74, 10, 62), 3, 3);
  p.setBrush(QColor(0x3C, 0xD0, 0x5A));
  p.drawEllipse(QPointF(425, 84), 5, 5);
  p.setPen(QColor(0xC8, 0xCC, 0xD2));
  QFont font = p.font();
  font.setPixelSize(13);
  p.setFont(font);
  p.drawText(QRectF(290, 110, 150, 24), Qt::AlignCenter, QStringLiteral("IC READER"));
}

void DrawCard(QPainter& p, qreal x) {
  // A bank card seen from above, chip first, sliding to the right.
  const QRectF card(x, 78, 170, 54);
  QLinearGradient face(card.topLeft(), card.bottomRight());
  face.setColorAt(0, QColor(0x00, 0x6F, 0xA6));
  face.setColorAt(1, QColor(0x00, 0x3E, 0x66));
  p.setPen(QPen(QColor(0x00, 0x2A, 0x44), 1.5));
  p.setBrush(face);
  p.drawRoundedRect(card, 6, 6);
  QRectF chip(card.right() - 40, card.top() + 14, 24, 20);
  p.setBrush(QColor(0xE6, 0xC2, 0x5C));
  p.setPen(QPen(QColor(0x9C, 0x7E, 0x2A), 1));
  p.drawRoundedRect(chip, 3, 3);
  p.drawLine(QPointF(chip.left(), chip.center().y()), QPointF(chip.right(), chip.center().y()));
  p.drawLine(QPointF(chip.center().x(), chip.top()), QPointF(chip.center().x(), chip.bottom()));
  p.setPen(QColor(0xFF, 0xFF, 0xFF, 200));
  QFont font = p.font();
  font.setPixelSize(11);
  p.setFont(font);
  p.drawText(QRectF(card.left() + 10, card.bottom() - 20, 110, 16), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("FISC II"));
}

void DrawArrow(QPainter& p, int frame) {
  // Opacity climbs from 80 at frame 0 to 250 at frame 39 (39 * 175 / 40 is 170), within the 255
  // limit, then drops back as the cycle restarts.
  const int alpha = 80 + (frame * 175 / kFrames);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE0, 0x30, 0x30, alpha));
  QPainterPath arrow;
  arrow.moveTo(200, 28);
  arrow.lineTo(232, 40);
  arrow.lineTo(200, 52);
  arrow.lineTo(200, 45);
  arrow.lineTo(150, 45);
  arrow.lineTo(150, 35);
  arrow.lineTo(200, 35);
  arrow.closeSubpath();
  p.drawPath(arrow);
}

}  // namespace

ReinsertPicture::ReinsertPicture(QWidget* parent) : QWidget(parent) {
  // The drawing code uses absolute pixel coordinates, so the widget must keep this size; sizeHint
  // returns the same numbers.
  setFixedSize(477, 162);
  frames_.setInterval(kFrameMs);
  connect(&frames_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % kFrames;
    update();
  });
  frames_.start();
}

void ReinsertPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(0xFF, 0xFF, 0xFF));
  // The card travels from the left edge into the reader's slot, where it
  // rests for the last quarter of the cycle.
  const int travel = kFrames * 3 / 4;
  const qreal progress = frame_ < travel ? static_cast<qreal>(frame_) / travel : 1.0;
  // x runs from 20 to 152, and is 86 at frame 15. At rest the 170 wide card ends at 322, so 72
  // pixels lie behind the reader, whose body starts at 250.
  const qreal x = 20 + progress * (262 - 170 - 20 + 60);
  DrawCard(p, x);
  DrawReader(p);
  DrawArrow(p, frame_);
}

}  // namespace zk::ui
