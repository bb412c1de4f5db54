// SPDX-License-Identifier: MIT
// Colours and fonts in the class library's terms: a TColor is $00BBGGRR, a font has a face
// name, a pixel height (negative: character height) and a colour.
#pragma once

#include <cstdint>
#include <string>

using TColor = uint32_t;

constexpr TColor RGB(uint8_t R, uint8_t G, uint8_t B) {
  return TColor(R) | TColor(G) << 8 | TColor(B) << 16;
}

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clBtnFace = RGB(212, 208, 200);
constexpr TColor clWindow = RGB(255, 255, 255);
constexpr TColor clSkyBlue = RGB(166, 202, 240);
// The second colour of an active title bar's gradient: a clear mid blue that white text reads on.
constexpr TColor clGradientActiveCaption = RGB(61, 149, 255);

enum TFontStyle : unsigned { fsNone = 0, fsBold = 1, fsItalic = 2 };

struct TFont {
  std::string Name = "Arial";
  int Height = -11;
  unsigned Style = fsNone;
  TColor Color = clBlack;
};
