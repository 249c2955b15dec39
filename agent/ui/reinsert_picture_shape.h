// The re-insert dialog's picture as data, for every front end that draws
// it: a bank card sliding into a card reader on a 477 x 162 canvas, one
// slide-in every 2 s. Coordinates are canvas pixels at 100 %; colours are
// 0xRRGGBB, with an alpha of 0..255 where one is given.
#pragma once

#include <array>
#include <cstdint>

namespace zk::ui::picture {

inline constexpr int kWidth = 477;
inline constexpr int kHeight = 162;
inline constexpr int kFrames = 40;
inline constexpr int kFrameMs = 50;

struct Rect {
  double x, y, w, h;
};
struct Point {
  double x, y;
};

inline constexpr uint32_t kBackground = 0xFFFFFF;

// The reader body (a vertical gradient), its slot, its light and its label.
inline constexpr Rect kReaderBody{250, 62, 200, 86};
inline constexpr double kReaderRadius = 14;
inline constexpr uint32_t kReaderTop = 0x5A5F66;
inline constexpr uint32_t kReaderBottom = 0x2E3238;
inline constexpr uint32_t kReaderEdge = 0x1E2024;
inline constexpr double kReaderEdgeWidth = 2;
inline constexpr Rect kSlot{258, 74, 10, 62};
inline constexpr double kSlotRadius = 3;
inline constexpr uint32_t kSlotColour = 0x101012;
inline constexpr Point kLightCentre{425, 84};
inline constexpr double kLightRadius = 5;
inline constexpr uint32_t kLightColour = 0x3CD05A;
inline constexpr Rect kReaderLabel{290, 110, 150, 24};
inline constexpr uint32_t kReaderLabelColour = 0xC8CCD2;
inline constexpr int kReaderLabelPixels = 13;
inline constexpr char kReaderLabelText[] = "IC READER";

// The card (a diagonal gradient), its chip with the contact cross and its
// label; x is the card's left edge (CardLeft), the rest fixed.
inline constexpr double kCardTop = 78;
inline constexpr double kCardWidth = 170;
inline constexpr double kCardHeight = 54;
inline constexpr double kCardRadius = 6;
inline constexpr uint32_t kCardFrom = 0x006FA6;
inline constexpr uint32_t kCardTo = 0x003E66;
inline constexpr uint32_t kCardEdge = 0x002A44;
inline constexpr double kChipFromRight = 40;  // chip's left edge, from the card's right edge
inline constexpr double kChipFromTop = 14;
inline constexpr double kChipWidth = 24;
inline constexpr double kChipHeight = 20;
inline constexpr double kChipRadius = 3;
inline constexpr uint32_t kChipColour = 0xE6C25C;
inline constexpr uint32_t kChipEdge = 0x9C7E2A;
inline constexpr double kCardLabelLeft = 10;  // from the card's left edge
inline constexpr double kCardLabelFromBottom = 20;
inline constexpr double kCardLabelWidth = 110;
inline constexpr double kCardLabelHeight = 16;
inline constexpr uint32_t kCardLabelColour = 0xFFFFFF;
inline constexpr int kCardLabelAlpha = 200;
inline constexpr int kCardLabelPixels = 11;
inline constexpr char kCardLabelText[] = "FISC II";

// The arrow towards the reader; it grows stronger over the cycle.
inline constexpr std::array<Point, 7> kArrow{
    {{200, 28}, {232, 40}, {200, 52}, {200, 45}, {150, 45}, {150, 35}, {200, 35}}};
inline constexpr uint32_t kArrowColour = 0xE03030;

// The card travels from the left edge into the reader's slot, where it
// rests for the last quarter of the cycle.
constexpr double CardLeft(int frame) {
  const int travel = kFrames * 3 / 4;
  const double progress = frame < travel ? static_cast<double>(frame) / travel : 1.0;
  return 20 + progress * (262 - 170 - 20 + 60);
}

constexpr int ArrowAlpha(int frame) { return 80 + (frame * 175 / kFrames); }

}  // namespace zk::ui::picture
