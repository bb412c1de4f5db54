// SPDX-License-Identifier: MIT
// Forms and controls on a real X display: drops, anchors, hints, stay-on-top, borders, errors.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None) would break it.
#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/FltkGlue.h"
#include "tests/ui/support/UiTestSupport.h"

namespace {

// A form that records what it is sent: each WM_DROPFILES message adds one entry to Drops, holding
// that message's paths in order. The three controls take the form as their parent in the
// constructor and, as members, are destroyed before the TForm base.
class TDropForm : public TForm {
public:
  TDropForm() : Bevel(*this), Label(*this), List(*this) {}
  void WndProc(TMessage& Message) override {
    if (Message.Msg != WM_DROPFILES) return TForm::WndProc(Message);
    const HDROP Drop = HDROP(Message.WParam);
    Drops.emplace_back();
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    for (UINT i = 0; i < DragQueryFileA(Drop, 0xFFFFFFFFu, nullptr, 0); ++i) {
      char Buffer[512];
      // The call returns the length copied without the final zero, which becomes the string's
      // length. The buffer holds a path of up to 511 bytes.
      Drops.back().emplace_back(Buffer, DragQueryFileA(Drop, i, Buffer, sizeof Buffer));
    }
    // Releases the drop once its names are copied; the drop test checks through OpenDrops that
    // none stays open.
    DragFinish(Drop);
  }
  TBevel Bevel;
  TLabel Label;
  TListBox List;
  std::vector<std::vector<std::string>> Drops;
};

std::vector<Atom> AtomProperty(unsigned long Window, const char* Name) {
  Atom Type;
  int Format;
  unsigned long Count, After;
  unsigned char* Data = nullptr;
  std::vector<Atom> Out;
  // Reads at most 64 items of whatever type the property has, so it also serves _MOTIF_WM_HINTS,
  // whose values are plain numbers. A property that is not set gives an empty vector.
  if (XGetWindowProperty(fl_display, Window, XInternAtom(fl_display, Name, False), 0, 64, False,
                         AnyPropertyType, &Type, &Format, &Count, &After, &Data) == Success &&
      Data) {
    // Xlib hands over 32-bit items as an array of unsigned long, even where long has 64 bits, so
    // stepping through the data in 4-byte units would misread it.
    if (Format == 32)
      for (unsigned long i = 0; i < Count; ++i)
        Out.push_back(reinterpret_cast<unsigned long*>(Data)[i]);
    XFree(Data);
  }
  return Out;
}

TEST(Form, DropsReachOnlyAFormThatAcceptsFiles) {
  TDropForm Form;
  Form.DropText("file:///tmp/a.mp3\n");
  EXPECT_TRUE(Form.Drops.empty());
  DragAcceptFiles(Form.Handle(), true);
  // Three lines with mixed line ends: the URL loses its scheme and %20 becomes a space, the http
  // line is skipped, and the plain path is taken as it stands.
  Form.DropText("file:///tmp/a%20b.mp3\r\nhttp://x/y.mp3\r\n/tmp/c.wav\n");
  Form.DropText("http://only/remote.mp3\n"); // nothing local: no message at all
  ASSERT_EQ(Form.Drops.size(), 1u);
  EXPECT_EQ(Form.Drops[0], (std::vector<std::string>{"/tmp/a b.mp3", "/tmp/c.wav"}));
  EXPECT_EQ(shell::OpenDrops(), 0u);
  DragAcceptFiles(Form.Handle(), false);
}

TEST(Form, ControlsFollowTheirAnchorsAndAlignment) {
  TDropForm Form;
  // The anchors keep the distances that hold at this size. The list has 198 - 8 - 182 = 8 to its
  // right and 130 - 8 - 113 = 9 below it; the label has 198 - 126 - 14 = 58 to its right.
  Form.SetClientSize(198, 130);
  Form.Bevel.SetAlign(TAlign::alClient);
  Form.List.SetBounds(8, 8, 182, 113);
  Form.List.SetAnchors(akLeft | akTop | akRight | akBottom);
  Form.Label.SetBounds(126, 0, 14, 14);
  Form.Label.SetAnchors(akTop | akRight);
  Form.SetClientSize(250, 200);
  EXPECT_EQ(Form.Bevel.Width(), 250);
  EXPECT_EQ(Form.Bevel.Height(), 200);
  EXPECT_EQ(Form.List.Left(), 8);
  // Anchored on both sides, the list stretches: 250 - 8 - 8 = 234 wide and 200 - 8 - 9 = 183 high.
  EXPECT_EQ(Form.List.Width(), 234);
  EXPECT_EQ(Form.List.Height(), 183);
  // Anchored on the right but not the left, the label moves and keeps its width: 250 - 58 - 14 =
  // 178.
  EXPECT_EQ(Form.Label.Left(), 178);
  EXPECT_EQ(Form.Label.Width(), 14);
}

TEST(Form, ControlsTakeTheFormsColourAndFontUntilGivenTheirOwn) {
  TDropForm Form;
  Form.SetColor(clSkyBlue);
  Form.SetFont(TFont{"Arial", -11, fsBold, clBlue});
  // From here on the label has its own colour, so the form's change to white passes it by. Its
  // font still comes from the form, because the two are inherited separately.
  Form.Label.SetColor(clGradientActiveCaption);
  Form.SetColor(clWhite);
  EXPECT_EQ(Form.Bevel.Color(), clWhite);
  EXPECT_EQ(Form.Label.Color(), clGradientActiveCaption);
  EXPECT_EQ(Form.Label.Font().Color, clBlue);
  EXPECT_EQ(Form.Label.Font().Name, "Arial");
}

TEST(Form, HintsComeFromTheControlOrTheFormAndNotWhenSwitchedOff) {
  TDropForm Form;
  Form.SetShowHint(true);
  Form.SetHint("Drop a file on me !");
  EXPECT_EQ(Form.Bevel.ShownHint(), "Drop a file on me !");
  Form.Label.SetShowHint(false);
  EXPECT_EQ(Form.Label.ShownHint(), "");
  ASSERT_NE(Form.Label.Widget()->tooltip(), nullptr); // an empty tooltip hides the form's
  EXPECT_STREQ(Form.Label.Widget()->tooltip(), "");
  Form.List.SetHint("own");
  EXPECT_EQ(Form.List.ShownHint(), "own");
}

TEST(Form, StaysOnTopWithoutBorderAtItsPlaceAndSize) {
  TDropForm Form;
  Form.SetPosition(406, 305);
  Form.SetClientSize(153, 32);
  Form.SetBorderStyle(TFormBorderStyle::bsNone);
  Form.SetFormStyle(TFormStyle::fsStayOnTop);
  Form.SetCaption("Cadenzo");
  Form.Show();
  // Lets FLTK work through the pending events of the newly shown window before its X properties
  // and size are read.
  Fl::check();
  const unsigned long W = Form.XWindow();
  ASSERT_NE(W, 0u);
  EXPECT_EQ(AtomProperty(W, "_NET_WM_STATE"),
            std::vector<Atom>{XInternAtom(fl_display, "_NET_WM_STATE_ABOVE", False)});
  const std::vector<Atom> Motif = AtomProperty(W, "_MOTIF_WM_HINTS");
  // The Motif hints are flags, functions, decorations and so on, so index 2 exists only with at
  // least three items.
  ASSERT_GE(Motif.size(), 3u);
  EXPECT_EQ(Motif[2], 0u); // no decorations
  XWindowAttributes A;
  XGetWindowAttributes(fl_display, W, &A);
  EXPECT_EQ(A.width, 153);
  EXPECT_EQ(A.height, 32);
  // The style is changed while the window is on the screen, and the state atom has to go from that
  // same window.
  Form.SetFormStyle(TFormStyle::fsNormal);
  EXPECT_TRUE(AtomProperty(W, "_NET_WM_STATE").empty());
}

TEST(Form, EscapeDoesNotCloseAFormButACloseRequestDoes) {
  TDropForm Form;
  Form.Show();
  Fl::check();
  // FLTK by itself closes a window on Escape, so the form has to keep the key from doing that.
  uitest::PressKey(FL_Escape, Form);
  EXPECT_TRUE(Form.Visible());
  Fl::handle(FL_CLOSE, Form.Window()); // the window manager's close button
  EXPECT_FALSE(Form.Visible());
}

TEST(Form, AtADesktopScaleGeometryAndFontsGrowAndTheDesignSizesStay) {
  // The scale is shared by the whole program. The form lives in an inner block so that it is gone
  // before the scale returns to 1 for the tests that follow.
  ui_glue::SetScale(2);
  {
    TDropForm Form;
    Form.SetFont(TFont{"Arial", -11, fsBold, clBlue});
    Form.SetPosition(406, 305);
    Form.SetClientSize(153, 32);
    Form.Label.SetBounds(8, 16, 137, 14);
    Form.List.SetBounds(8, 8, 100, 50);
    Form.List.SetAnchors(akLeft | akTop | akRight | akBottom);
    Form.List.SetItemHeight(14);
    // Design sizes are doubled on the screen: 153 x 32 becomes 306 x 64, the left edge 406 becomes
    // 812, and the font height 11 becomes 22.
    EXPECT_EQ(Form.Window()->w(), 306);
    EXPECT_EQ(Form.Window()->h(), 64);
    EXPECT_EQ(Form.Window()->x(), 812);
    EXPECT_EQ(Form.Label.Widget()->x(), 16);
    EXPECT_EQ(Form.Label.Widget()->w(), 274);
    EXPECT_EQ(Form.Label.Widget()->labelsize(), 22);
    EXPECT_EQ(dynamic_cast<Fl_Browser*>(Form.List.Widget())->textsize(), 22);
    EXPECT_EQ(Form.ClientWidth(), 153); // the program still sees its design's sizes
    EXPECT_EQ(Form.Label.Left(), 8);
    EXPECT_EQ(Form.List.ItemHeight(), 14);
    Form.Window()->size(307, 64); // one screen pixel wider: the list follows exactly
    // The list is 100 design units, or 200 pixels, wide and gains the one extra pixel. Anchoring
    // in whole design units could not give an odd width such as 201.
    EXPECT_EQ(Form.List.Widget()->w(), 201);
  }
  ui_glue::SetScale(1);
}

// What a control shows on the screen, cut to the box of its ink (pixels that are not white), so
// that texts drawn on different baselines compare.
std::vector<std::vector<uchar>> Ink(TControl& Control) {
  const int W = Control.Widget()->w(), H = Control.Widget()->h();
  // fl_read_image reads from the current window, so the control's window must be shown, drawn and
  // made current first.
  Control.Widget()->window()->make_current();
  // The image comes as a new[] array of three bytes per pixel, row by row, and the unique_ptr
  // frees it.
  const std::unique_ptr<uchar[]> Image(
      fl_read_image(nullptr, Control.Widget()->x(), Control.Widget()->y(), W, H));
  const auto Dark = [&](int X, int Y) {
    const uchar* P = &Image[size_t(3 * (Y * W + X))];
    return P[0] != 255 || P[1] != 255 || P[2] != 255;
  };
  // The box starts inside out. If no pixel is dark, Y0 stays at H and Y1 at -1, the loop over the
  // rows does not run, and the result is empty.
  int X0 = W, X1 = -1, Y0 = H, Y1 = -1;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X)
      if (Dark(X, Y))
        X0 = std::min(X0, X), X1 = std::max(X1, X), Y0 = std::min(Y0, Y), Y1 = std::max(Y1, Y);
  std::vector<std::vector<uchar>> Rows;
  for (int Y = Y0; Y <= Y1; ++Y)
    Rows.emplace_back(&Image[size_t(3 * (Y * W + X0))], &Image[size_t(3 * (Y * W + X1 + 1))]);
  return Rows;
}

TEST(Text, CharactersTheFontLacksAreDrawnWithAnInstalledFontThatHasThem) {
  const Fl_Font Arial = ui_glue::FlFont(TFont{"Arial", -11, fsBold, clBlue});
  const std::vector<ui_glue::TTextRun> Runs =
      ui_glue::TextRuns("\xE6\x97\xA5\xE6\x9C\xAC.mp3", Arial);
  // Two runs are expected: the two Japanese letters, three UTF-8 bytes each, and then ".mp3". The
  // code below reads Runs[0] and Runs[1], so the test stops here on another count.
  ASSERT_EQ(Runs.size(), 2u) << "no installed font has the Japanese letters (fonts-noto-cjk)";
  EXPECT_EQ(Runs[0].Text, "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_NE(Runs[0].Font, Arial);
  EXPECT_EQ(Runs[1].Text, ".mp3");
  EXPECT_EQ(Runs[1].Font, Arial);
  // On the screen: a label in Arial shows the letters as a label in the fallback face does.
  const std::string Fallback = Fl::get_font(Runs[0].Font) + 1;
  TDropForm Form;
  // Declared after Form, so it is destroyed before its parent.
  TLabel InFallback(Form);
  Form.SetClientSize(200, 70);
  for (TLabel* L : {&Form.Label, &InFallback}) {
    L->SetCaption("\xE6\x97\xA5\xE6\x9C\xAC");
    // Ink counts each pixel that is not white, so the background must be white for the box to
    // close around the letters.
    L->SetColor(clWhite);
    L->SetLayout(TTextLayout::tlCenter); // room above and below: nothing is cut
  }
  Form.Label.SetBounds(20, 15, 60, 40); // clear of the form's other controls
  Form.Label.SetFont(TFont{"Arial", -11, fsBold, clBlack});
  InFallback.SetBounds(100, 15, 60, 40);
  // Fallback leaves out the first character of FLTK's font name, which encodes the style; bold
  // comes from fsBold instead, as for the other label.
  InFallback.SetFont(TFont{Fallback, -11, fsBold, clBlack});
  Form.Show();
  Fl::check();
  Fl::flush();
  const std::vector<std::vector<uchar>> Shown = Ink(Form.Label);
  // Two blank labels would also compare equal, so the first must show more than five rows of ink.
  EXPECT_GT(Shown.size(), 5u); // drawn
  const std::vector<std::vector<uchar>> Wanted = Ink(InFallback);
  EXPECT_EQ(Shown, Wanted);
}

TEST(Application, AnExceptionLeavingAHandlerIsShownAndTheLoopGoesOn) {
  TDropForm Form;
  int Calls = 0;
  Application->OnIdle = [&](TObject*, bool& Done) {
    Done = false;
    // Only the first call throws, after Done is already false. The second Idle call must reach the
    // handler again, which makes Calls 2 with a single error recorded.
    if (++Calls == 1) throw Exception("Unable to open x.mp3");
  };
  EXPECT_FALSE(Application->Idle());
  EXPECT_FALSE(Application->Idle());
  EXPECT_EQ(Calls, 2);
  EXPECT_EQ(uitest::TakeErrors(), std::vector<std::string>{"Unable to open x.mp3"});
  // Application outlives this test and the handler refers to the local Calls, so it must be
  // cleared before the test returns.
  Application->OnIdle = nullptr;
  EXPECT_TRUE(Application->Idle()); // no handler: wait for the next message
}

// Between idle passes the loop sleeps in its wait: a handler that is done is called again once
// a message has come (here the steps' timeouts) or the time it asked for has passed, and
// WakeAfter(0) takes the request back.
TEST(Application, TheLoopSleepsUntilAMessageOrTheTimeAskedFor) {
  TDropForm Form;
  using TClock = std::chrono::steady_clock;
  const auto Start = TClock::now();
  const auto Seconds = [&] { return std::chrono::duration<double>(TClock::now() - Start).count(); };
  std::vector<double> Passes, Steps;
  Application->OnIdle = [&](TObject*, bool& Done) {
    // Done comes in as true and the handler leaves it so, which lets the loop sleep after each
    // pass.
    EXPECT_TRUE(Done);
    Passes.push_back(Seconds());
    // Only the first pass asks for a wake, 200 ms later; a request on each pass would keep the
    // loop waking by itself.
    if (Passes.size() == 1) Application->WakeAfter(200);
  };
  uitest::RunLoop(Form, {{1.0, [&] { Steps.push_back(Seconds()); }},
                         {0.3,
                          [&] {
                            Steps.push_back(Seconds());
                            Application->WakeAfter(100);
                            // If this did not cancel the request, an extra pass would come about
                            // 100 ms after this step.
                            Application->WakeAfter(0);
                          }},
                         {0.6, [&] { Steps.push_back(Seconds()); }}});
  // Cleared before the first ASSERT, which may leave the test while the handler still refers to
  // its locals.
  Application->OnIdle = nullptr;
  ASSERT_EQ(Steps.size(), 3u);
  const auto Between = [&](double From, double To) {
    return std::count_if(Passes.begin(), Passes.end(),
                         [&](double P) { return P >= From && P < To; });
  };
  // Passes at the start (showing the window brings messages of its own), at the asked-for time
  // and after each step; none while nothing comes, and none for the wake taken back.
  EXPECT_LE(Passes.size(), 10u);
  // The wake is due at 0.2 s or a little later; starting at 0.19 leaves room for timer rounding.
  EXPECT_GE(Between(0.19, Steps[0]), 1);
  EXPECT_EQ(Between(Steps[0], Steps[1]), 1);
  // Starting 80 ms after the step leaves out the pass the step itself causes, yet still catches
  // one that comes 100 ms after it.
  EXPECT_EQ(Between(Steps[1] + 0.08, Steps[2]), 0);
  EXPECT_EQ(Between(Steps[2], 100), 1);
}

TEST(ListBox, ShowsItsWhiteBackgroundAndTheFormsFont) {
  TDropForm Form;
  Form.SetFont(TFont{"Arial", -11, fsBold, clBlue});
  Form.List.Add("row", nullptr);
  const auto* Browser = dynamic_cast<Fl_Browser*>(Form.List.Widget());
  ASSERT_NE(Browser, nullptr);
  EXPECT_EQ(Browser->color(), ui_glue::FlColor(clWindow));
  EXPECT_EQ(Browser->textcolor(), ui_glue::FlColor(clBlue));
  EXPECT_EQ(Browser->textfont(), ui_glue::FlFont(TFont{"Arial", -11, fsBold, clBlue}));
  // The negative height -11 in TFont becomes a text size of 11 pixels at scale 1.
  EXPECT_EQ(Browser->textsize(), 11);
}

TEST(ListBox, RowsOwnTheirObjects) {
  // Counts its living objects in an int outside itself. Alive is declared outside the form's block
  // because rows still in the list count down when the form is destroyed.
  struct TCounted : TObject {
    int* Alive;
    explicit TCounted(int* A) : Alive(A) { ++*Alive; }
    ~TCounted() override { --*Alive; }
  };
  int Alive = 0;
  {
    TDropForm Form;
    Form.List.BeginUpdate();
    Form.List.Add("@b first & co", std::make_unique<TCounted>(&Alive));
    Form.List.Add("second", std::make_unique<TCounted>(&Alive));
    Form.List.EndUpdate();
    EXPECT_EQ(Form.List.Strings(0), "@b first & co"); // kept as it is, no format codes
    Form.List.SetStrings(1, "2nd");
    EXPECT_EQ(Form.List.Strings(1), "2nd");
    // Frees the first row's object and moves the second row to index 0. The new text given to that
    // row has not touched its object, so one stays alive.
    Form.List.Delete(0);
    EXPECT_EQ(Alive, 1);
    EXPECT_EQ(Form.List.Strings(0), "2nd");
  }
  EXPECT_EQ(Alive, 0);
}

TEST(PopupMenu, FreeingAnItemRemovesItAndClicksReachTheHandler) {
  TPopupMenu Menu;
  std::vector<std::string> Clicked;
  for (const char* Name : {"a.mp3", "b.MP3"}) {
    auto Item = std::make_unique<TMenuItem>();
    Item->Caption = Name;
    // The sender is the clicked item itself, so its caption shows which item's handler ran.
    Item->OnClick = [&](TObject* S) { Clicked.push_back(static_cast<TMenuItem*>(S)->Caption); };
    Menu.Add(std::move(Item));
  }
  // Chooser picks the item in place of a user: it returns the second one, and Popup then runs that
  // item's OnClick.
  Menu.Chooser = [](TPopupMenu& M, int, int) { return &M.Items(1); };
  Menu.Popup(10, 10);
  EXPECT_EQ(Clicked, std::vector<std::string>{"b.MP3"});
  // The menu owns its items, and Free also takes the item out of it. References to that item end
  // here, and the one after it moves to index 0.
  Menu.Items(0).Free();
  ASSERT_EQ(Menu.Count(), 1);
  EXPECT_EQ(Menu.Items(0).Caption, "b.MP3");
}

} // namespace
