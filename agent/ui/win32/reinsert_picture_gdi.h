// The re-insert dialog's picture (ui/reinsert_picture_shape.h) drawn with
// GDI at a DPI: the canvas of 477 x 162 at 96 DPI, scaled.
#pragma once

namespace zk::ui::win32 {

// Draws one frame into the device context (an HDC) with the canvas's top
// left corner at (left, top) in device pixels.
void DrawReinsertPicture(void* hdc, int left, int top, int dpi, int frame);

}  // namespace zk::ui::win32
