// The PIN pad's geometry at the resolutions customers use (100 %, 150 %,
// 200 %): what each row type shows, nothing overlapping or outside the
// dialog, the pointer's row choice, and the secure field's cells.
#include "ui/pin_pad_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace zk::ui {
namespace {

using namespace pin_pad_geometry;

// One dialog to lay out: the first three fields go to PlanLayout, while keyLines is the result the
// tests expect of it, written out by hand so that a wrong plan cannot confirm itself.
struct Case {
  int rowCount;
  char16_t type;
  bool readOnly;
  int keyLines;
};

// The read-only digit row expects no key lines, so a row's type alone does not decide whether keys
// show.
const Case kCases[] = {
    {3, kRowList, false, 0},     {3, kRowPin, false, 1},   {2, kRowAlnum, false, 3},
    {7, kRowPassword, false, 3}, {1, kRowDigits, true, 0}, {7, kRowText, false, 0},
};
const int kDpis[] = {96, 144, 192};

// Both comparisons are strict, so rectangles that merely touch do not overlap: one whose right()
// is 10 and one whose x is 10 are neighbours.
bool Overlap(const PixelRect& a, const PixelRect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Only rows below rowCount and keys marked as shown take part, so the rectangles of unused rows
// and hidden keys are not checked. The order gives meaning to the indices in a failure: 0 to 5 are
// the title through the cancel button, then row r has its label at 6 + 2r and its field at 7 + 2r.
std::vector<PixelRect> Shown(const PinPadGeometry& g, int rowCount) {
  std::vector<PixelRect> all = {g.title, g.prompt, g.seconds, g.outMsg, g.ok, g.cancel};
  for (int r = 0; r < rowCount; ++r) {
    all.push_back(g.labels[static_cast<size_t>(r)]);
    all.push_back(g.fields[static_cast<size_t>(r)]);
  }
  for (int k = 0; k < kKeyCount; ++k)
    if (g.keyShown[static_cast<size_t>(k)]) all.push_back(g.keys[static_cast<size_t>(k)]);
  return all;
}

TEST(PinPadLayout, AtEveryResolutionNothingOverlapsAndAllFits) {
  for (const Case& c : kCases)
    for (int dpi : kDpis) {
      SCOPED_TRACE(testing::Message() << "rows " << c.rowCount << " type " << static_cast<char>(c.type) << " dpi "
                                      << dpi);
      PinPadGeometry g = ComputePinPadGeometry(PlanLayout(c.rowCount, c.type, c.readOnly), c.rowCount, dpi);
      std::vector<PixelRect> all = Shown(g, c.rowCount);
      for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_GT(all[i].width, 0);
        EXPECT_GT(all[i].height, 0);
        EXPECT_GE(all[i].x, 0);
        EXPECT_GE(all[i].y, 0);
        EXPECT_LE(all[i].right(), g.width);
        EXPECT_LE(all[i].bottom(), g.height);
        // Starting at i + 1 compares each pair once and no rectangle with itself.
        for (size_t j = i + 1; j < all.size(); ++j) EXPECT_FALSE(Overlap(all[i], all[j])) << i << " and " << j;
      }
      int shownKeys = 0;
      for (bool shown : g.keyShown) shownKeys += shown ? 1 : 0;
      EXPECT_EQ(shownKeys, c.keyLines == 3 ? 39 : c.keyLines == 1 ? 12 : 0);
    }
}

TEST(PinPadLayout, TheDialogShrinksByUnusedRowsAndKeyLinesAndScalesWithTheResolution) {
  for (const Case& c : kCases) {
    // The expected height is worked out apart from the geometry code. For three rows and one key
    // line it takes off 10 - 3 + 1 = 8 row pitches, two message lines and 3 - 1 = 2 key line
    // pitches.
    const int logical =
        kResourceHeight - (10 - c.rowCount + 1) * kRowPitch - 2 * kMessageLinePitch - (3 - c.keyLines) * kKeyLinePitch;
    EXPECT_EQ(ComputePinPadGeometry(PlanLayout(c.rowCount, c.type, c.readOnly), c.rowCount, 96).height, logical);
    for (int dpi : kDpis) {
      PinPadGeometry g = ComputePinPadGeometry(PlanLayout(c.rowCount, c.type, c.readOnly), c.rowCount, dpi);
      EXPECT_EQ(g.width, kWidth * dpi / 96);
      EXPECT_EQ(g.height, ScaleToDpi(logical, dpi));
      // Key captions of 20 logical pixels fit their keys at every scale.
      for (int k = 0; k < kKeyCount; ++k) {
        if (g.keyShown[static_cast<size_t>(k)]) {
          EXPECT_GE(g.keys[static_cast<size_t>(k)].height, ScaleToDpi(24, dpi));
        }
      }
    }
  }
}

// The points are taken from the computed geometry, so the same edges are tested at each scale. A
// result of -1 means that no row is hit.
TEST(PinPadLayout, ThePointerChoosesTheRowWhoseAreaItIsIn) {
  for (int dpi : kDpis) {
    SCOPED_TRACE(dpi);
    PinPadGeometry g = ComputePinPadGeometry(PlanLayout(3, kRowPin, false), 3, dpi);
    for (int r = 0; r < 3; ++r) {
      const PixelRect& f = g.fields[static_cast<size_t>(r)];
      EXPECT_EQ(RowAtPoint(g, 3, f.x + f.width / 2, f.y + f.height / 2), r);
      EXPECT_EQ(RowAtPoint(g, 3, f.x + 1, f.y), -1);  // the row's first line is outside its area
    }
    const PixelRect& first = g.labels[0];
    // 19 and 20 logical pixels lie on either side of the left edge of the row's area, which fixes
    // that edge to the pixel.
    EXPECT_EQ(RowAtPoint(g, 3, ScaleToDpi(19, dpi), first.y + first.height / 2), -1);
    EXPECT_EQ(RowAtPoint(g, 3, ScaleToDpi(20, dpi), first.y + first.height / 2), 0);
    EXPECT_EQ(RowAtPoint(g, 3, first.x + 5, g.labels[1].y - 1), -1);  // between two rows
    EXPECT_EQ(RowAtPoint(g, 3, first.x + 5, ScaleToDpi(kFirstRowTop + 3 * kRowPitch + 10, dpi)), -1);  // unused row
  }
}

TEST(PinPadLayout, SecureFieldCellsByDrawingMode) {
  struct CellCase {
    int mode;
    int32_t maxLen;
    int width;
    int cellWidth;
    size_t perLine;
  };
  // Expected widths are whole-number divisions. In digit mode lengths 8 and 0 both give 380 / 20 =
  // 19 pixels, so 20 acts as a minimum there, while length 30 gives 380 / 26 = 14.
  const CellCase cases[] = {
      {kDrawDigits, 8, 380, 380 / 20, 22}, {kDrawDigits, 0, 380, 380 / 20, 22},  {kDrawDigits, 30, 380, 380 / 26, 22},
      {kDrawPlain, 12, 380, 380 / 17, 22}, {kDrawMasked, 12, 570, 570 / 17, 22}, {kDrawCleared, 12, 380, 380 / 31, 31},
  };
  for (const CellCase& c : cases) {
    SecureCells cells = SecureFieldCells(c.mode, SecureCellCount(c.maxLen), c.width);
    EXPECT_EQ(cells.cellWidth, c.cellWidth) << c.mode << " " << c.maxLen;
    EXPECT_EQ(cells.perLine, c.perLine) << c.mode;
  }
}

TEST(PinPadLayout, EachKeyShadeIsItsOwnBlendWithinTheColours) {
  ShadeColours colours{0xC0D0F0, 0xE0E0E0, 0x808080};
  // The callback answers 0 whatever it is asked, so the shades differ only by their pattern and
  // the corner colours can be compared exactly.
  auto none = [](uint32_t) { return 0u; };
  std::vector<uint32_t> down = BuildKeyShade(10, 20, 0, 0, colours, none);
  std::vector<uint32_t> across = BuildKeyShade(10, 20, 2, 0, colours, none);
  // An ASSERT, because front() and back() below are undefined on an empty vector; 10 by 20 pixels
  // make 200 entries.
  ASSERT_EQ(down.size(), 200u);
  EXPECT_EQ(down.front(), colours.light);  // pattern 0: highlight at the top, face at the bottom
  EXPECT_EQ(down.back(), colours.face);
  EXPECT_NE(down, across);
  std::vector<uint32_t> shadowed = BuildKeyShade(10, 20, 8, 0, colours, none);
  EXPECT_EQ(shadowed.front(), colours.face);  // patterns 8..15 start from the face
  EXPECT_TRUE(BuildKeyShade(0, 20, 0, 0, colours, none).empty());
}

}  // namespace
}  // namespace zk::ui
