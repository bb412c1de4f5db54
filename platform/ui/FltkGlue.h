// SPDX-License-Identifier: MIT
// Inside the window layer only: the class library's colours and fonts in FLTK's terms.
#pragma once

#include <FL/Enumerations.H>

#include <string>

#include "platform/ui/Graphics.h"

namespace ui_glue {
// The desktop's scale: positions, sizes and fonts are given at 96 dpi (design pixels) and shown
// at this many screen pixels each. Set at start from GDK_SCALE, else from Xft.dpi / 96.
double Scale();
void SetScale(double Scale);
// Design pixels to screen pixels and back, rounded.
int Px(int Design);
int Dp(int Pixels);

Fl_Color FlColor(TColor Color);
// The FLTK font for a face and style, resolved through fontconfig ("Arial" finds its
// metric-compatible face).
Fl_Font FlFont(const TFont& Font);
int FlSize(const TFont& Font);
// Doubles '@' and '&' so that FLTK shows the text as it is, without symbols or shortcuts.
std::string Literal(const std::string& Text);
} // namespace ui_glue
