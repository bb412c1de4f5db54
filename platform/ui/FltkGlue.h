// SPDX-License-Identifier: MIT
// Inside the window layer only: the class library's colours and fonts in FLTK's terms.
#pragma once

#include <FL/Enumerations.H>
#include <FL/Fl_Browser.H>

#include <string>
#include <vector>

#include "platform/ui/Graphics.h"

namespace ui_glue {
// The desktop's scale: positions, sizes and fonts are given at 96 dpi (design pixels) and shown
// at this many screen pixels each. Set at start from GDK_SCALE, else from Xft.dpi / 96.
double Scale();
void SetScale(double Scale);
// Design pixels to screen pixels and back, rounded.
int Px(int Design);
int Dp(int Pixels);

// Gives W a copy of Text as its tooltip (null: none of its own). FLTK keeps a pointer to the
// text of the tooltip it is about to show or shows: that tooltip is withdrawn before the text
// it points to is freed.
void SetTooltip(Fl_Widget& W, const char* Text);

Fl_Color FlColor(TColor Color);
// The FLTK font for a face and style, resolved through fontconfig ("Arial" finds its
// metric-compatible face).
Fl_Font FlFont(const TFont& Font);
int FlSize(const TFont& Font);
// Text in the current font, size and colour, on one line, aligned in the box as FLTK aligns a
// label; each character the font lacks is drawn with an installed font that has it
// (fontconfig), so that names in every script are readable. No character is taken as markup.
void DrawText(const std::string& Text, int X, int Y, int W, int H, Fl_Align Align);
double TextWidth(const std::string& Text);
// The pieces of Text that one font draws each, in order.
struct TTextRun {
  std::string Text;
  Fl_Font Font;
};
std::vector<TTextRun> TextRuns(const std::string& Text, Fl_Font Font);
// A label type that draws with DrawText (for menu items).
Fl_Labeltype FallbackLabel();
// A browser whose rows are drawn with DrawText, as they are, without formatting codes.
class TTextBrowser : public Fl_Browser {
public:
  using Fl_Browser::Fl_Browser;

protected:
  void item_draw(void* Item, int X, int Y, int W, int H) const override;
};
} // namespace ui_glue
