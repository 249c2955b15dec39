/*
 * Paints a bank card gliding into a card reader and starts again after 40 timer ticks of 50 ms.
 * The timer's handler moves frame_ on and asks for a repaint; paintEvent then draws the whole
 * scene anew from frame_ and the shape constants. The Draw functions share one painter and set
 * their own pens and brushes, so their order decides just what covers what.
 */
#include "ui/reinsert_picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/reinsert_picture_shape.h"

namespace zk::ui {
namespace {

namespace shape = picture;

// Splits 0xRRGGBB into its bytes: 0xE03030 gives red 224, green 48, blue 48.
QColor Colour(uint32_t rgb, int alpha = 255) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF),
                alpha);
}

QRectF Q(const shape::Rect& r) { return QRectF(r.x, r.y, r.w, r.h); }

void DrawReader(QPainter& p) {
  // The reader body, its slot and its light.
  const QRectF body = Q(shape::kReaderBody);
  // Both ends share x = 0, so the shade runs straight down; from 60 to 150 it also takes in the
  // body's outline.
  QLinearGradient fill(0, body.top() - 2, 0, body.bottom() + 2);
  fill.setColorAt(0, Colour(shape::kReaderTop));
  fill.setColorAt(1, Colour(shape::kReaderBottom));
  p.setPen(QPen(Colour(shape::kReaderEdge), shape::kReaderEdgeWidth));
  p.setBrush(fill);
  p.drawRoundedRect(body, shape::kReaderRadius, shape::kReaderRadius);
  p.setBrush(Colour(shape::kSlotColour));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(Q(shape::kSlot), shape::kSlotRadius, shape::kSlotRadius);
  p.setBrush(Colour(shape::kLightColour));
  p.drawEllipse(QPointF(shape::kLightCentre.x, shape::kLightCentre.y), shape::kLightRadius, shape::kLightRadius);
  p.setPen(Colour(shape::kReaderLabelColour));
  QFont font = p.font();
  font.setPixelSize(shape::kReaderLabelPixels);
  p.setFont(font);
  p.drawText(Q(shape::kReaderLabel), Qt::AlignCenter, QString::fromLatin1(shape::kReaderLabelText));
}

// Chip and label are placed from the card's edges and travel with x. At x = 20 the right edge is
// 190, so the chip spans 150 to 174.
void DrawCard(QPainter& p, qreal x) {
  // A bank card seen from above, chip first, sliding to the right.
  const QRectF card(x, shape::kCardTop, shape::kCardWidth, shape::kCardHeight);
  QLinearGradient face(card.topLeft(), card.bottomRight());
  face.setColorAt(0, Colour(shape::kCardFrom));
  face.setColorAt(1, Colour(shape::kCardTo));
  p.setPen(QPen(Colour(shape::kCardEdge), 1.5));
  p.setBrush(face);
  p.drawRoundedRect(card, shape::kCardRadius, shape::kCardRadius);
  QRectF chip(card.right() - shape::kChipFromRight, card.top() + shape::kChipFromTop, shape::kChipWidth,
              shape::kChipHeight);
  p.setBrush(Colour(shape::kChipColour));
  p.setPen(QPen(Colour(shape::kChipEdge), 1));
  p.drawRoundedRect(chip, shape::kChipRadius, shape::kChipRadius);
  p.drawLine(QPointF(chip.left(), chip.center().y()), QPointF(chip.right(), chip.center().y()));
  p.drawLine(QPointF(chip.center().x(), chip.top()), QPointF(chip.center().x(), chip.bottom()));
  p.setPen(Colour(shape::kCardLabelColour, shape::kCardLabelAlpha));
  QFont font = p.font();
  font.setPixelSize(shape::kCardLabelPixels);
  p.setFont(font);
  p.drawText(QRectF(card.left() + shape::kCardLabelLeft, card.bottom() - shape::kCardLabelFromBottom,
                    shape::kCardLabelWidth, shape::kCardLabelHeight),
             Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(shape::kCardLabelText));
}

// The alpha grows from 80 at frame 0 to 250 at frame 39 (80 + 39 * 175 / 40 in whole numbers).
void DrawArrow(QPainter& p, int frame) {
  p.setPen(Qt::NoPen);
  p.setBrush(Colour(shape::kArrowColour, shape::ArrowAlpha(frame)));
  QPainterPath arrow;
  arrow.moveTo(shape::kArrow[0].x, shape::kArrow[0].y);
  for (size_t i = 1; i < shape::kArrow.size(); ++i) arrow.lineTo(shape::kArrow[i].x, shape::kArrow[i].y);
  arrow.closeSubpath();
  p.drawPath(arrow);
}

}  // namespace

ReinsertPicture::ReinsertPicture(QWidget* parent) : QWidget(parent) {
  setFixedSize(shape::kWidth, shape::kHeight);
  frames_.setInterval(shape::kFrameMs);
  connect(&frames_, &QTimer::timeout, this, [this] {
    // Wraps from 39 to 0, which restarts both the card's travel and the arrow's alpha.
    frame_ = (frame_ + 1) % shape::kFrames;
    update();
  });
  frames_.start();
}

QSize ReinsertPicture::sizeHint() const { return {shape::kWidth, shape::kHeight}; }

void ReinsertPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Colour(shape::kBackground));
  // The card goes first so that the reader covers its front end: from frame 30 it reaches from 152
  // to 322, while the reader's body starts at 250.
  DrawCard(p, shape::CardLeft(frame_));
  DrawReader(p);
  DrawArrow(p, frame_);
}

}  // namespace zk::ui
