/*
 * Paints one frame of the picture with plain GDI calls. DrawReinsertPicture clears the canvas,
 * then draws the card, the reader and the arrow in that order, so a later shape covers an earlier
 * one where they meet. Canvas holds the device context, origin and DPI, and turns the design
 * coordinates into device pixels. GDI has no alpha here, so translucent colours are mixed
 * beforehand against an assumed background. Nothing is kept between frames: the frame number alone
 * decides the card's position and the arrow's strength.
 */
#include "ui/win32/reinsert_picture_gdi.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "ui/reinsert_picture_shape.h"
#include "ui/win32/reinsert_scale.h"

namespace zk::ui::win32 {
namespace {

namespace shape = picture;

// Shape colours are 0xRRGGBB while a COLORREF keeps red in the low byte, so a shape colour must
// pass through here or Over before GDI gets it.
COLORREF Colour(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// rgb at alpha over the colour under it (GDI draws no transparency).
COLORREF Over(uint32_t rgb, int alpha, uint32_t under) {
  // Alpha runs from 0 (only under) to 255 (only rgb). The difference may be negative, hence the
  // signed ints: 0 over 255 at 128 gives 255 - 128 = 127.
  auto mix = [alpha](uint32_t a, uint32_t b, int shift) {
    const int top = static_cast<int>((a >> shift) & 0xFF);
    const int bottom = static_cast<int>((b >> shift) & 0xFF);
    return static_cast<BYTE>(bottom + (top - bottom) * alpha / 255);
  };
  return RGB(mix(rgb, under, 16), mix(rgb, under, 8), mix(rgb, under, 0));
}

// TRIVERTEX channels are 16 bits wide with the value in the high byte, so 0xFF becomes 0xFF00.
COLOR16 Channel(uint32_t rgb, int shift) { return static_cast<COLOR16>(((rgb >> shift) & 0xFF) << 8); }

TRIVERTEX Vertex(LONG x, LONG y, uint32_t rgb) {
  return TRIVERTEX{x, y, Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0), 0};
}

// Stays in 0xRRGGBB, unlike Over, so the result can go on to Vertex or Over. t must lie in 0 to 1,
// or a channel would spill into its neighbour. Halfway from 0 to 255 is 127.5, rounded to 128.
uint32_t Blend(uint32_t from, uint32_t to, double t) {
  auto mix = [t](uint32_t a, uint32_t b, int shift) {
    const double x = ((a >> shift) & 0xFF) + (static_cast<double>((b >> shift) & 0xFF) - ((a >> shift) & 0xFF)) * t;
    return static_cast<uint32_t>(x + 0.5) << shift;
  };
  return mix(from, to, 16) | mix(from, to, 8) | mix(from, to, 0);
}

class Canvas {
 public:
  Canvas(HDC dc, int left, int top, int dpi) : dc_(dc), left_(left), top_(top), dpi_(dpi) {}

  int X(double x) const { return left_ + Scaled(x, dpi_); }
  int Y(double y) const { return top_ + Scaled(y, dpi_); }
  int L(double length) const { return Scaled(length, dpi_); }
  // Scales the edges, not the width, so rectangles that share an edge still meet after rounding.
  // At 144 DPI with a base of 96, x = 1 and w = 1 give edges at 2 and 3, whereas L(1) alone would
  // be 2.
  RECT Box(const shape::Rect& r) const { return RECT{X(r.x), Y(r.y), X(r.x + r.w), Y(r.y + r.h)}; }

  // A rounded rectangle filled with a gradient (vertical, or from the top
  // left to the bottom right corner), with its edge.
  void Gradient(const RECT& box, double radius, uint32_t from, uint32_t to, bool diagonal, uint32_t edge,
                double edgeWidth) {
    // GradientFill knows only rectangles and triangles, so the clip region makes the round
    // corners. The region leaves out its right and bottom edges, hence the + 1; the corner
    // arguments are ellipse diameters, hence twice the radius.
    HRGN clip = CreateRoundRectRgn(box.left, box.top, box.right + 1, box.bottom + 1, L(2 * radius), L(2 * radius));
    SelectClipRgn(dc_, clip);
    if (diagonal) {
      // A linear gradient along the diagonal is linear over each triangle.
      const double w = box.right - box.left, h = box.bottom - box.top;
      // How far along the diagonal the other two corners project. For w = 3 and h = 1 the top
      // right lies at 9/10 and the bottom left at 1/10; the two always add up to 1.
      const double tr = w * w / (w * w + h * h), bl = h * h / (w * w + h * h);
      TRIVERTEX v[4] = {Vertex(box.left, box.top, from), Vertex(box.right, box.top, Blend(from, to, tr)),
                        Vertex(box.right, box.bottom, to), Vertex(box.left, box.bottom, Blend(from, to, bl))};
      GRADIENT_TRIANGLE t[2] = {{0, 1, 2}, {0, 2, 3}};
      GradientFill(dc_, v, 4, t, 2, GRADIENT_FILL_TRIANGLE);
    } else {
      TRIVERTEX v[2] = {Vertex(box.left, box.top, from), Vertex(box.right, box.bottom, to)};
      GRADIENT_RECT r{0, 1};
      GradientFill(dc_, v, 2, &r, 1, GRADIENT_FILL_RECT_V);
    }
    // Removes the clip altogether, so a clip region the caller had selected is not restored. The
    // outline comes after this, as the clip would cut off the outer part of its pen.
    SelectClipRgn(dc_, nullptr);
    DeleteObject(clip);
    Outline(box, radius, edge, edgeWidth);
  }

  void Outline(const RECT& box, double radius, uint32_t edge, double width) {
    // The pen keeps at least one pixel, however small the DPI makes the width.
    HPEN pen = CreatePen(PS_SOLID, std::max(1, L(width)), Colour(edge));
    HGDIOBJ oldPen = SelectObject(dc_, pen);
    // RoundRect also fills with the current brush; the null brush keeps what is already painted
    // inside.
    HGDIOBJ oldBrush = SelectObject(dc_, GetStockObject(NULL_BRUSH));
    RoundRect(dc_, box.left, box.top, box.right, box.bottom, L(2 * radius), L(2 * radius));
    SelectObject(dc_, oldBrush);
    SelectObject(dc_, oldPen);
    DeleteObject(pen);
  }

  // A radius of 0 selects an ellipse, not a square-cornered box; DrawReader uses that for its
  // round light. With the null pen GDI draws the shape one pixel short on the right and bottom,
  // which the + 1 makes up for.
  void Filled(const RECT& box, double radius, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ oldBrush = SelectObject(dc_, brush);
    HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(NULL_PEN));
    if (radius > 0)
      RoundRect(dc_, box.left, box.top, box.right + 1, box.bottom + 1, L(2 * radius), L(2 * radius));
    else
      Ellipse(dc_, box.left, box.top, box.right + 1, box.bottom + 1);
    SelectObject(dc_, oldPen);
    SelectObject(dc_, oldBrush);
    DeleteObject(brush);
  }

  void Line(double x1, double y1, double x2, double y2, uint32_t colour) {
    HPEN pen = CreatePen(PS_SOLID, std::max(1, L(1)), Colour(colour));
    HGDIOBJ old = SelectObject(dc_, pen);
    MoveToEx(dc_, X(x1), Y(y1), nullptr);
    LineTo(dc_, X(x2), Y(y2));
    SelectObject(dc_, old);
    DeleteObject(pen);
  }

  void Text(const shape::Rect& r, const char* text, int pixels, COLORREF colour, UINT format) {
    // A negative height asks for the character height instead of the cell height, which would
    // include internal leading.
    HFONT font = CreateFontW(-L(pixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
    HGDIOBJ old = SelectObject(dc_, font);
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, colour);
    RECT box = Box(r);
    // DT_VCENTER works only together with DT_SINGLELINE, so that flag is added for every caller.
    DrawTextA(dc_, text, -1, &box, format | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc_, old);
    DeleteObject(font);
  }

  void Polygon(const std::vector<POINT>& points, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ oldBrush = SelectObject(dc_, brush);
    HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(NULL_PEN));
    ::Polygon(dc_, points.data(), static_cast<int>(points.size()));
    SelectObject(dc_, oldPen);
    SelectObject(dc_, oldBrush);
    DeleteObject(brush);
  }

 private:
  HDC dc_;
  int left_, top_, dpi_;
};

void DrawCard(Canvas& c, double x) {
  const shape::Rect card{x, shape::kCardTop, shape::kCardWidth, shape::kCardHeight};
  c.Gradient(c.Box(card), shape::kCardRadius, shape::kCardFrom, shape::kCardTo, true, shape::kCardEdge, 1.5);
  const shape::Rect chip{x + card.w - shape::kChipFromRight, card.y + shape::kChipFromTop, shape::kChipWidth,
                         shape::kChipHeight};
  c.Filled(c.Box(chip), shape::kChipRadius, Colour(shape::kChipColour));
  c.Outline(c.Box(chip), shape::kChipRadius, shape::kChipEdge, 1);
  c.Line(chip.x, chip.y + chip.h / 2, chip.x + chip.w, chip.y + chip.h / 2, shape::kChipEdge);
  c.Line(chip.x + chip.w / 2, chip.y, chip.x + chip.w / 2, chip.y + chip.h, shape::kChipEdge);
  const shape::Rect label{x + shape::kCardLabelLeft, card.y + card.h - shape::kCardLabelFromBottom,
                          shape::kCardLabelWidth, shape::kCardLabelHeight};
  // The label takes one flat colour although the card beneath is a gradient, so the mix at 60%
  // stands in for the background.
  const uint32_t under = Blend(shape::kCardFrom, shape::kCardTo, 0.6);
  c.Text(label, shape::kCardLabelText, shape::kCardLabelPixels,
         Over(shape::kCardLabelColour, shape::kCardLabelAlpha, under), DT_LEFT | DT_VCENTER);
}

void DrawReader(Canvas& c) {
  const RECT body = c.Box(shape::kReaderBody);
  c.Gradient(body, shape::kReaderRadius, shape::kReaderTop, shape::kReaderBottom, false, shape::kReaderEdge,
             shape::kReaderEdgeWidth);
  c.Filled(c.Box(shape::kSlot), shape::kSlotRadius, Colour(shape::kSlotColour));
  // Filled wants a bounding box, so the centre and radius become a square with sides of twice the
  // radius.
  const shape::Rect light{shape::kLightCentre.x - shape::kLightRadius, shape::kLightCentre.y - shape::kLightRadius,
                          2 * shape::kLightRadius, 2 * shape::kLightRadius};
  c.Filled(c.Box(light), 0, Colour(shape::kLightColour));
  c.Text(shape::kReaderLabel, shape::kReaderLabelText, shape::kReaderLabelPixels, Colour(shape::kReaderLabelColour),
         DT_CENTER | DT_VCENTER);
}

void DrawArrow(Canvas& c, int frame) {
  std::vector<POINT> points;
  for (const auto& p : shape::kArrow) points.push_back(POINT{c.X(p.x), c.Y(p.y)});
  // The alpha changes with the frame and is mixed against the plain background colour, not against
  // whatever has been drawn there.
  c.Polygon(points, Over(shape::kArrowColour, shape::ArrowAlpha(frame), shape::kBackground));
}

}  // namespace

void DrawReinsertPicture(void* hdc, int left, int top, int dpi, int frame) {
  HDC dc = static_cast<HDC>(hdc);
  Canvas canvas(dc, left, top, dpi);
  // The whole canvas is repainted, which wipes the card and arrow of the previous frame.
  const RECT all{left, top, left + Scaled(shape::kWidth, dpi), top + Scaled(shape::kHeight, dpi)};
  HBRUSH background = CreateSolidBrush(Colour(shape::kBackground));
  FillRect(dc, &all, background);
  DeleteObject(background);
  DrawCard(canvas, shape::CardLeft(frame));
  DrawReader(canvas);
  DrawArrow(canvas, frame);
}

}  // namespace zk::ui::win32
