// Where the PIN pad's controls sit, for both views: the rows at their
// resource places, then the prompt, the key lines the current row shows,
// the countdown and the two buttons, in pixels at a given resolution. The
// rows' shape rules come from the model (LayoutPlan); this is their
// geometry, and the drawing rules of the secure value field and the key
// shades that both views paint.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/pin_pad_model.h"

namespace zk::ui {

inline constexpr int kKeyCount = 39;  // 36 caption keys, "更正", "清除", "大/小寫"
inline constexpr int kClearKey = 37;
inline constexpr int kCaseKey = 38;
inline constexpr int kBaseDpi = 96;

// Logical pixels (at 96 dots per inch).
namespace pin_pad_geometry {
inline constexpr int kWidth = 560;
inline constexpr int kMargin = 16;
inline constexpr int kTitleTop = 10;
inline constexpr int kTitleHeight = 30;
inline constexpr int kFirstRowTop = 48;
inline constexpr int kRowPitch = 36;
inline constexpr int kRowHeight = 30;
inline constexpr int kLabelWidth = 150;
inline constexpr int kMessageLinePitch = 24;
inline constexpr int kPromptPitch = 26;
inline constexpr int kKeyLinePitch = 46;
inline constexpr int kKeyHeight = 40;
inline constexpr int kCountdownPitch = 28;
inline constexpr int kButtonHeight = 34;
inline constexpr int kBottomMargin = 14;
// The resource's height: ten rows, the eleventh row, two message lines and
// three key lines.
inline constexpr int kResourceHeight = kFirstRowTop + 11 * kRowPitch + 2 * kMessageLinePitch + kPromptPitch +
                                       3 * kKeyLinePitch + kCountdownPitch + kButtonHeight + kBottomMargin;
}  // namespace pin_pad_geometry

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool contains(int px, int py) const { return px >= x && px < right() && py >= y && py < bottom(); }
  bool operator==(const PixelRect&) const = default;
};

// Keys 1041..1050, "更正" and "清除" form the digit line; the letters and
// "大/小寫" the two letter lines.
bool IsDigitLineKey(int key);

struct PinPadGeometry {
  int dpi = kBaseDpi;
  int width = 0, height = 0;  // the client area
  PixelRect title;
  std::array<PixelRect, kTotalRows> labels{};  // rows beyond the row count stay empty
  std::array<PixelRect, kTotalRows> fields{};  // the row's drop-down, edit or secure value field
  PixelRect prompt;
  std::array<PixelRect, kKeyCount> keys{};
  std::array<bool, kKeyCount> keyShown{};
  PixelRect seconds, outMsg, ok, cancel;
  bool operator==(const PinPadGeometry&) const = default;
};

// A logical length at dpi (rounded to the nearest pixel).
int ScaleToDpi(int logical, int dpi);
// The layout for the current row's plan; the rectangles of the logical
// layout scaled edge by edge, so neighbours never overlap at any dpi.
PinPadGeometry ComputePinPadGeometry(const LayoutPlan& plan, int rowCount, int dpi);
// The row whose area holds the point (x at least 20, y from the row's top
// + 1 to its bottom - 2, in logical terms), or -1.
int RowAtPoint(const PinPadGeometry& geometry, int rowCount, int x, int y);

// CSecureStatic's cells: each character centred in a cell of the field's
// width divided by (cells + 4) in mode 10, by 31 in mode 5, by (cells + 1)
// otherwise; the characters after the 22nd (31st in mode 5) go to a second
// line.
struct SecureCells {
  int cellWidth = 1;
  size_t perLine = 22;
};
// cells: the row's maximum length limited to 16..22 (16 for none).
int SecureCellCount(int32_t maxLen);
SecureCells SecureFieldCells(int mode, int cells, int fieldWidth);

// A key's shade: width x height pixels 0x00RRGGBB, a blend between the
// highlight, face and shadow colours (0x00RRGGBB) in the direction the
// pattern names, with noise of the granularity's strength from noise(n),
// which returns a number 0..n-1.
struct ShadeColours {
  uint32_t light = 0, face = 0, dark = 0;
};
std::vector<uint32_t> BuildKeyShade(int width, int height, int pattern, int granularity, const ShadeColours& colours,
                                    const std::function<uint32_t(uint32_t)>& noise);

}  // namespace zk::ui
