// SPDX-License-Identifier: MIT
// Colour and font mapping onto FLTK.
#include <FL/Fl.H>

#include <cmath>
#include <deque>
#include <map>

#include "platform/ui/FltkGlue.h"

namespace ui_glue {

namespace {
double TheScale = 1.0;
} // namespace

double Scale() {
  return TheScale;
}
void SetScale(double Scale) {
  TheScale = Scale;
}
int Px(int Design) {
  return int(std::lround(Design * TheScale));
}
int Dp(int Pixels) {
  return int(std::lround(Pixels / TheScale));
}

Fl_Color FlColor(TColor Color) {
  return fl_rgb_color(uchar(Color & 0xFF), uchar(Color >> 8 & 0xFF), uchar(Color >> 16 & 0xFF));
}

Fl_Font FlFont(const TFont& Font) {
  // FLTK's Xft names carry the style in their first character.
  const char StyleChar = (Font.Style & fsBold) ? ((Font.Style & fsItalic) ? 'P' : 'B')
                                               : ((Font.Style & fsItalic) ? 'I' : ' ');
  const std::string Key = StyleChar + Font.Name;
  static std::map<std::string, Fl_Font> Known;
  static std::deque<std::string> Names; // FLTK keeps the pointer, not a copy
  const auto It = Known.find(Key);
  if (It != Known.end()) return It->second;
  const Fl_Font Id = Fl_Font(FL_FREE_FONT + int(Known.size()));
  Names.push_back(Key);
  Fl::set_font(Id, Names.back().c_str());
  Known.emplace(Key, Id);
  return Id;
}

int FlSize(const TFont& Font) {
  return Px(Font.Height < 0 ? -Font.Height : Font.Height);
}

} // namespace ui_glue
