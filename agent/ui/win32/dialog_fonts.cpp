/*
 * Picks one font face for the dialogs and hands out GDI fonts in that face for a given resolution.
 * The face is chosen once per process from the installed families. A DialogFonts object creates a
 * font at the first request for its size and weight, returns the same handle afterwards and
 * deletes them all when it goes.
 */
#include "ui/win32/dialog_fonts.h"

#include <algorithm>

#include "ui/pin_pad_layout.h"

namespace zk::ui::win32 {
namespace {

// In the order of preference: Windows' own Traditional Chinese faces (by
// their English and Chinese names), then what Linux desktops under Wine
// commonly have.
constexpr const char16_t* kFaces[] = {u"Microsoft JhengHei",
                                      u"微軟正黑體",
                                      u"Microsoft JhengHei UI",
                                      u"Noto Sans CJK TC",
                                      u"Noto Sans TC",
                                      u"Source Han Sans TC",
                                      u"WenQuanYi Micro Hei",
                                      u"AR PL UMing TW",
                                      u"PMingLiU",
                                      u"MingLiU",
                                      u"Microsoft YaHei",
                                      u"SimSun"};
constexpr char16_t kFallbackFace[] = u"MS Shell Dlg 2";

// Windows reports a family once per character set, hence the check for duplicates; returning 1
// keeps the enumeration going.
int CALLBACK CollectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) {
  auto* families = reinterpret_cast<std::vector<std::u16string>*>(data);
  std::u16string name(reinterpret_cast<const char16_t*>(font->lfFaceName));
  if (std::find(families->begin(), families->end(), name) == families->end()) families->push_back(name);
  return 1;
}

}  // namespace

// The outer loop runs over the preferences, so with SimSun and PMingLiU installed PMingLiU wins,
// whatever their order in the list. Only ASCII letters are folded; the result keeps the installed
// spelling.
std::u16string ChooseDialogFace(const std::vector<std::u16string>& installed) {
  auto lower = [](std::u16string s) {
    for (auto& c : s)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
  };
  for (const char16_t* face : kFaces)
    for (const auto& name : installed)
      if (lower(name) == lower(face)) return name;
  return kFallbackFace;
}

std::vector<std::u16string> InstalledFontFamilies() {
  std::vector<std::u16string> families;
  HDC dc = GetDC(nullptr);
  LOGFONTW wanted{};
  // With this character set and an empty face name, the enumeration covers the families of all
  // character sets.
  wanted.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(dc, &wanted, CollectFamily, reinterpret_cast<LPARAM>(&families), 0);
  ReleaseDC(nullptr, dc);
  return families;
}

const std::u16string& DialogFace() {
  static const std::u16string face = ChooseDialogFace(InstalledFontFamilies());
  return face;
}

// A negative height asks GDI for the character height without internal leading. MulDiv rounds: 10
// points at 96 dpi give -13.
int PointHeight(int points, int dpi) { return -MulDiv(points, dpi, 72); }

DialogFonts::DialogFonts(int dpi) : dpi_(dpi > 0 ? dpi : kBaseDpi) {}

// The handles handed out are borrowed, so this object must outlive the controls drawing with them.
DialogFonts::~DialogFonts() {
  for (const Entry& e : fonts_) DeleteObject(e.font);
}

HFONT DialogFonts::Points(int points, bool bold) { return Make(true, points, bold ? FW_BOLD : FW_NORMAL); }

HFONT DialogFonts::Pixels(int pixels, int weight) { return Make(false, pixels, weight); }

HFONT DialogFonts::Make(bool points, int size, int weight) {
  // The unit is part of the key: 10 points and 10 pixels are different heights.
  for (const Entry& e : fonts_)
    if (e.points == points && e.size == size && e.weight == weight) return e.font;
  LOGFONTW font{};
  font.lfHeight = points ? PointHeight(size, dpi_) : -ScaleToDpi(size, dpi_);
  font.lfWeight = weight;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  const std::u16string& face = DialogFace();
  // Copies at most 31 units, terminator included; a longer name still ends in the zero left by the
  // initialiser.
  std::copy_n(face.c_str(), std::min<size_t>(face.size() + 1, LF_FACESIZE - 1), font.lfFaceName);
  HFONT made = CreateFontIndirectW(&font);
  fonts_.push_back({points, size, weight, made});
  return made;
}

}  // namespace zk::ui::win32
