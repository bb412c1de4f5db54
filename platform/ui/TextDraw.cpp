// SPDX-License-Identifier: MIT
// Text with fallback fonts: characters the font in use lacks are drawn with an installed font
// that has them, found through fontconfig, as desktop toolkits do.
#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>
#include <utility>

#include "platform/ui/FltkGlue.h"

namespace ui_glue {

namespace {

// A face as FLTK's Xft names it: a style letter (' ', 'B', 'I', 'P') and the family.
struct TFace {
  std::string Family;
  bool Bold, Italic;
  explicit TFace(Fl_Font Font) {
    const char* Name = Fl::get_font(Font);
    const char Style = Name && *Name ? Name[0] : ' ';
    Family = Name && *Name ? Name + 1 : "sans";
    Bold = Style == 'B' || Style == 'P';
    Italic = Style == 'I' || Style == 'P';
  }
  unsigned Style() const {
    return (Bold ? unsigned(fsBold) : 0u) | (Italic ? unsigned(fsItalic) : 0u);
  }
  std::string Key() const { return std::string(1, char('0' + Style())) + Family; }
};

struct TPatternFree {
  void operator()(FcPattern* P) const { FcPatternDestroy(P); }
};
using TPattern = std::unique_ptr<FcPattern, TPatternFree>;

TPattern Pattern(const TFace& Face) {
  TPattern P(FcPatternCreate());
  FcPatternAddString(P.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(Face.Family.c_str()));
  FcPatternAddInteger(P.get(), FC_WEIGHT, Face.Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(P.get(), FC_SLANT, Face.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, P.get(), FcMatchPattern);
  FcDefaultSubstitute(P.get());
  return P;
}

// What fontconfig knows of one face: the characters of the font it stands for, and for each
// character asked about that it lacks, the family of the best installed font that has it.
class TCoverage {
public:
  explicit TCoverage(const TFace& Face) : FFace(Face), FPattern(Pattern(Face)) {
    FcResult Result;
    FMatch.reset(FcFontMatch(nullptr, FPattern.get(), &Result));
    if (FMatch) FcPatternGetCharSet(FMatch.get(), FC_CHARSET, 0, &FCharset);
  }

  bool Has(FcChar32 C) const { return !FCharset || FcCharSetHasChar(FCharset, C); }

  // The FLTK font for a character the face lacks; the face's own when no font has it.
  Fl_Font For(FcChar32 C, Fl_Font Own) {
    const auto It = FFallback.find(C);
    if (It != FFallback.end()) return It->second;
    Fl_Font Found = Own;
    FcResult Result;
    if (FcFontSet* Set = FcFontSort(nullptr, FPattern.get(), FcFalse, nullptr, &Result)) {
      for (int i = 0; i < Set->nfont; ++i) {
        FcCharSet* Chars = nullptr;
        FcChar8* Family = nullptr;
        if (FcPatternGetCharSet(Set->fonts[i], FC_CHARSET, 0, &Chars) == FcResultMatch &&
            FcCharSetHasChar(Chars, C) &&
            FcPatternGetString(Set->fonts[i], FC_FAMILY, 0, &Family) == FcResultMatch) {
          Found = FlFont(TFont{reinterpret_cast<const char*>(Family), -11, FFace.Style(), clBlack});
          break;
        }
      }
      FcFontSetDestroy(Set);
    }
    FFallback.emplace(C, Found);
    return Found;
  }

private:
  TFace FFace;
  TPattern FPattern;
  TPattern FMatch;
  FcCharSet* FCharset = nullptr; // owned by FMatch
  std::map<FcChar32, Fl_Font> FFallback;
};

TCoverage& CoverageOf(Fl_Font Font) {
  static std::map<std::string, std::unique_ptr<TCoverage>> Known;
  const TFace Face(Font);
  auto& C = Known[Face.Key()];
  if (!C) C = std::make_unique<TCoverage>(Face);
  return *C;
}

void DrawLabel(const Fl_Label* Label, int X, int Y, int W, int H, Fl_Align Align) {
  fl_font(Label->font, Label->size);
  fl_color(Label->color);
  DrawText(Label->value ? Label->value : "", X, Y, W, H, Align);
}

void MeasureLabel(const Fl_Label* Label, int& W, int& H) {
  fl_font(Label->font, Label->size);
  W = int(TextWidth(Label->value ? Label->value : "") + 0.5);
  H = fl_height();
}

} // namespace

std::vector<TTextRun> TextRuns(const std::string& Text, Fl_Font Font) {
  TCoverage& Coverage = CoverageOf(Font);
  std::vector<TTextRun> Runs;
  const char* P = Text.c_str();
  const char* const End = P + Text.size();
  while (P < End) {
    int Length = 1;
    const unsigned C = fl_utf8decode(P, End, &Length);
    const Fl_Font Use = C < 0x80 || Coverage.Has(C) ? Font : Coverage.For(C, Font);
    if (Runs.empty() || Runs.back().Font != Use) Runs.push_back({std::string(), Use});
    Runs.back().Text.append(P, size_t(Length));
    P += Length;
  }
  return Runs;
}

double TextWidth(const std::string& Text) {
  const Fl_Font Font = fl_font();
  const Fl_Fontsize Size = fl_size();
  double W = 0;
  for (const TTextRun& Run : TextRuns(Text, Font)) {
    fl_font(Run.Font, Size);
    W += fl_width(Run.Text.c_str(), int(Run.Text.size()));
  }
  fl_font(Font, Size);
  return W;
}

void DrawText(const std::string& Text, int X, int Y, int W, int H, Fl_Align Align) {
  const Fl_Font Font = fl_font();
  const Fl_Fontsize Size = fl_size();
  // The face's own line decides the baseline, so that every run sits on it.
  const int Height = fl_height(), Descent = fl_descent();
  const double Width = TextWidth(Text);
  double Left = X;
  if (Align & FL_ALIGN_RIGHT)
    Left = X + W - Width;
  else if (!(Align & FL_ALIGN_LEFT))
    Left = X + (W - Width) / 2;
  int Baseline = Y + (H - Height) / 2 + Height - Descent;
  if (Align & FL_ALIGN_TOP)
    Baseline = Y + Height - Descent;
  else if (Align & FL_ALIGN_BOTTOM)
    Baseline = Y + H - Descent;
  for (const TTextRun& Run : TextRuns(Text, Font)) {
    fl_font(Run.Font, Size);
    fl_draw(Run.Text.c_str(), int(Run.Text.size()), int(Left + 0.5), Baseline);
    Left += fl_width(Run.Text.c_str(), int(Run.Text.size()));
  }
  fl_font(Font, Size);
}

Fl_Labeltype FallbackLabel() {
  static const bool Set = (Fl::set_labeltype(FL_FREE_LABELTYPE, DrawLabel, MeasureLabel), true);
  (void)Set;
  return FL_FREE_LABELTYPE;
}

void TTextBrowser::item_draw(void* Item, int X, int Y, int W, int H) const {
  fl_font(textfont(), textsize());
  const Fl_Color Color = textcolor();
  fl_color(item_selected(Item) ? fl_contrast(Color, selection_color()) : Color);
  if (!active_r()) fl_color(fl_inactive(fl_color()));
  fl_push_clip(X, Y, W, H);
  DrawText(item_text(Item), X + 3, Y, W - 3, H, FL_ALIGN_LEFT);
  fl_pop_clip();
}

} // namespace ui_glue
