// The dialogs' fonts at one resolution. The face is "Microsoft JhengHei"
// (微軟正黑體) where it is installed, else the first installed font of a
// list that covers Traditional Chinese, else the system's dialog font.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zk::ui::win32 {

// The face to use among the installed families (pure, for tests).
std::u16string ChooseDialogFace(const std::vector<std::u16string>& installed);
// The installed font families of the system (EnumFontFamiliesEx).
std::vector<std::u16string> InstalledFontFamilies();
// The chosen face of this system, looked up once.
const std::u16string& DialogFace();

// A point size as a font height at dpi (-size * dpi / 72).
int PointHeight(int points, int dpi);

class DialogFonts {
 public:
  explicit DialogFonts(int dpi);
  ~DialogFonts();
  DialogFonts(const DialogFonts&) = delete;
  DialogFonts& operator=(const DialogFonts&) = delete;

  int dpi() const { return dpi_; }
  HFONT Points(int points, bool bold);   // 9 and 10 point texts
  HFONT Pixels(int pixels, int weight);  // key captions and values, pixels at 96 dpi

 private:
  struct Entry {
    bool points;
    int size;
    int weight;
    HFONT font;
  };
  HFONT Make(bool points, int size, int weight);
  int dpi_;
  std::vector<Entry> fonts_;
};

}  // namespace zk::ui::win32
