// SPDX-License-Identifier: MIT
// Inside the window layer only: the class library's colours and fonts in FLTK's terms.
#pragma once

#include <FL/Enumerations.H>

#include <string>

#include "platform/ui/Graphics.h"

namespace ui_glue {
Fl_Color FlColor(TColor Color);
// The FLTK font for a face and style, resolved through fontconfig ("Arial" finds its
// metric-compatible face).
Fl_Font FlFont(const TFont& Font);
int FlSize(const TFont& Font);
// Doubles '@' and '&' so that FLTK shows the text as it is, without symbols or shortcuts.
std::string Literal(const std::string& Text);
} // namespace ui_glue
