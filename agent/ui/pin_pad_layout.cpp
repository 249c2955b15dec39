#include "ui/pin_pad_layout.h"

#include <algorithm>
#include <cmath>

namespace zk::ui {
namespace {

using namespace pin_pad_geometry;

int RowTop(int row) { return kFirstRowTop + row * kRowPitch; }

PixelRect Scaled(int x, int y, int width, int height, int dpi) {
  int left = ScaleToDpi(x, dpi), top = ScaleToDpi(y, dpi);
  return {left, top, ScaleToDpi(x + width, dpi) - left, ScaleToDpi(y + height, dpi) - top};
}

}  // namespace

bool IsDigitLineKey(int key) { return key < kDigitKeys || key == kCorrectionKey || key == kClearKey; }

int ScaleToDpi(int logical, int dpi) {
  int64_t scaled = static_cast<int64_t>(logical) * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + kBaseDpi / 2) / kBaseDpi : -((-scaled + kBaseDpi / 2) / kBaseDpi));
}

PinPadGeometry ComputePinPadGeometry(const LayoutPlan& plan, int rowCount, int dpi) {
  PinPadGeometry g;
  g.dpi = dpi > 0 ? dpi : kBaseDpi;
  auto rect = [&](int x, int y, int width, int height) { return Scaled(x, y, width, height, g.dpi); };
  g.title = rect(kMargin, kTitleTop, kWidth - 2 * kMargin, kTitleHeight);
  const int fieldLeft = kMargin + kLabelWidth + 6;
  for (int r = 0; r < std::clamp(rowCount, 0, kTotalRows); ++r) {
    g.labels[static_cast<size_t>(r)] = rect(kMargin, RowTop(r), kLabelWidth, kRowHeight);
    g.fields[static_cast<size_t>(r)] = rect(fieldLeft, RowTop(r), kWidth - fieldLeft - kMargin, kRowHeight);
  }
  // Unused rows, the eleventh row and the two message lines take no room.
  int y = kFirstRowTop + (11 - plan.hiddenRowPitches) * kRowPitch + (2 - plan.hiddenMessageLines) * kMessageLinePitch;
  const int inner = kWidth - 2 * kMargin;
  g.prompt = rect(kMargin, y, inner, kPromptPitch - 4);
  y += kPromptPitch;
  auto placeLine = [&](int first, int count, int extra, int extraWidth) {
    int keyWidth = (inner - extraWidth - (count + (extra ? 1 : 0) - 1) * 4) / count;
    int x = kMargin;
    for (int i = 0; i < count; ++i) {
      g.keys[static_cast<size_t>(first) + static_cast<size_t>(i)] = rect(x, y, keyWidth, kKeyHeight);
      x += keyWidth + 4;
    }
    return x;
  };
  if (plan.digitsVisible) {
    int x = placeLine(0, kDigitKeys, 2, 2 * 56);
    g.keys[kCorrectionKey] = rect(x, y, 54, kKeyHeight);
    g.keys[kClearKey] = rect(x + 58, y, 54, kKeyHeight);
    y += kKeyLinePitch;
  }
  if (plan.lettersVisible) {
    placeLine(10, 13, 0, 0);
    y += kKeyLinePitch;
    int x = placeLine(23, 13, 1, 70);
    g.keys[kCaseKey] = rect(x, y, inner + kMargin - x, kKeyHeight);
    y += kKeyLinePitch;
  }
  for (int k = 0; k < kKeyCount; ++k)
    g.keyShown[static_cast<size_t>(k)] = IsDigitLineKey(k) ? plan.digitsVisible : plan.lettersVisible;
  g.seconds = rect(kMargin, y, 60, kCountdownPitch - 6);
  g.outMsg = rect(kMargin + 60, y, inner - 60, kCountdownPitch - 6);
  y += kCountdownPitch;
  const int buttonWidth = (inner - 20) / 2;
  g.ok = rect(kMargin, y, buttonWidth, kButtonHeight);
  g.cancel = rect(kMargin + buttonWidth + 20, y, buttonWidth, kButtonHeight);
  y += kButtonHeight + kBottomMargin;
  g.width = ScaleToDpi(kWidth, g.dpi);
  g.height = ScaleToDpi(y, g.dpi);
  return g;
}

int RowAtPoint(const PinPadGeometry& geometry, int rowCount, int x, int y) {
  const int dpi = geometry.dpi;
  if (x < ScaleToDpi(20, dpi)) return -1;
  for (int r = 0; r < std::clamp(rowCount, 0, kTotalRows); ++r) {
    int top = RowTop(r);
    if (y >= ScaleToDpi(top + 1, dpi) && y <= ScaleToDpi(top + kRowHeight - 2, dpi)) return r;
  }
  return -1;
}

int SecureCellCount(int32_t maxLen) { return maxLen <= 0 ? 16 : std::clamp<int32_t>(maxLen, 16, 22); }

SecureCells SecureFieldCells(int mode, int cells, int fieldWidth) {
  int divisor = mode == kDrawDigits ? cells + 4 : mode == kDrawCleared ? 31 : cells + 1;
  return {std::max(1, fieldWidth / std::max(1, divisor)), mode == kDrawCleared ? size_t{31} : size_t{22}};
}

std::vector<uint32_t> BuildKeyShade(int width, int height, int pattern, int granularity, const ShadeColours& colours,
                                    const std::function<uint32_t(uint32_t)>& noise) {
  if (width <= 0 || height <= 0) return {};
  auto channels = [](uint32_t c) {
    return std::array<float, 3>{static_cast<float>((c >> 16) & 0xFF), static_cast<float>((c >> 8) & 0xFF),
                                static_cast<float>(c & 0xFF)};
  };
  // Patterns 8..15 blend the face towards the shadow, the others the
  // highlight towards the face.
  const auto from = channels(pattern & 8 ? colours.face : colours.light);
  const auto to = channels(pattern & 8 ? colours.dark : colours.face);
  const float reach = pattern & 8 ? 0.6f : 1.0f;
  const std::array<float, 3> span = {(to[0] - from[0]) * reach, (to[1] - from[1]) * reach, (to[2] - from[2]) * reach};
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  const float sx = width > 1 ? 1.0f / static_cast<float>(width - 1) : 0;
  const float sy = height > 1 ? 1.0f / static_cast<float>(height - 1) : 0;
  const int g = std::max(0, granularity);
  for (int y = 0; y < height; ++y) {
    const float fy = static_cast<float>(y) * sy;
    for (int x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x) * sx;
      float t = 0;
      switch (pattern % 8) {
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
          t = std::abs(fy - 0.5f) * 2;
          break;
        case 6:
          t = std::abs(fx - 0.5f) * 2;
          break;
        default:
          t = std::min(1.0f, std::sqrt((fx - 0.5f) * (fx - 0.5f) + (fy - 0.5f) * (fy - 0.5f)) * 1.4f);
          break;
      }
      const int n = g > 0 ? static_cast<int>(noise(static_cast<uint32_t>(2 * g + 1))) - g : 0;
      auto channel = [&](size_t i) {
        return static_cast<uint32_t>(std::clamp(static_cast<int>(std::lround(from[i] + span[i] * t)) + n, 0, 255));
      };
      pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          (channel(0) << 16) | (channel(1) << 8) | channel(2);
    }
  }
  return pixels;
}

}  // namespace zk::ui
