// SPDX-License-Identifier: MIT
// Labels, bevel and list box on FLTK widgets, and what every control shares.
#include "platform/ui/Controls.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstring>

#include "platform/ui/FltkGlue.h"

using namespace ui_glue;

// Puts class-library controls on top of FLTK widgets. A control joins its form's group on
// construction and takes the form's colour and font until given its own; later changes to the form
// reach it through ParentChanged and ParentResized. Each widget points back to its control through
// Owner: it reads the control's properties to paint, offers events to the form's DropEvent first
// and turns the rest into handler calls. Owner is still null while the base constructor runs, so
// the widgets check it. The list box keeps objects and row hints in vectors parallel to the
// browser's lines.
void ui_glue::SetTooltip(Fl_Widget& W, const char* Text) {
  const char* Old = W.tooltip();
  if (Old == Text || (Old && Text && std::strcmp(Old, Text) == 0)) return;
  if (Fl_Tooltip::current()) Fl_Tooltip::current(nullptr);
  if (Text)
    W.copy_tooltip(Text);
  else
    W.tooltip(nullptr);
}

namespace {

// New widgets must not slip into whatever group FLTK has open.
template <class W, class... A> std::unique_ptr<W> NewWidget(A... Args) {
  // A group widget such as the browser also changes the current group while it is built, so the
  // caller's group is saved here and put back afterwards.
  Fl_Group* const Saved = Fl_Group::current();
  Fl_Group::current(nullptr);
  auto Widget = std::make_unique<W>(Args...);
  Fl_Group::current(Saved);
  return Widget;
}

TMouseButton Button() {
  switch (Fl::event_button()) {
  case FL_RIGHT_MOUSE:
    return TMouseButton::mbRight;
  case FL_MIDDLE_MOUSE:
    return TMouseButton::mbMiddle;
  default:
    return TMouseButton::mbLeft;
  }
}

TShiftState Shift() {
  const int S = Fl::event_state();
  TShiftState R = 0;
  if (S & FL_SHIFT) R |= ssShift;
  if (S & FL_ALT) R |= ssAlt;
  if (S & FL_CTRL) R |= ssCtrl;
  if (S & FL_BUTTON1) R |= ssLeft;
  // FLTK numbers the right button 3 and the middle button 2.
  if (S & FL_BUTTON3) R |= ssRight;
  if (S & FL_BUTTON2) R |= ssMiddle;
  return R;
}

// The one control that holds the mouse capture. The control's destructor clears it, so it does not
// go on pointing at a destroyed control.
TControl* Captured = nullptr;

} // namespace

// ---- TWinControl ----

void TWinControl::SetColor(TColor Color) {
  FColor = Color;
  Changed();
  // Each control decides for itself: one with a colour of its own keeps it and only repaints.
  for (TControl* C : FControls)
    C->ParentChanged();
}

void TWinControl::SetFont(const TFont& Font) {
  FFont = Font;
  for (TControl* C : FControls)
    C->ParentChanged();
}

void TWinControl::SetHint(const std::string& Hint) {
  if (Hint == FHint) return; // set on every idle pass: a shown tooltip should not flicker
  FHint = Hint;
  Changed();
}

void TWinControl::SetShowHint(bool Show) {
  FShowHint = Show;
  Changed();
}

void TWinControl::AddControl(TControl& Control) {
  FControls.push_back(&Control);
  ClientGroup().add(Control.Widget());
}

void TWinControl::RemoveControl(TControl& Control) {
  // The group lets go of the widget while it still exists; the control destroys it only after its
  // destructor body has called this.
  ClientGroup().remove(Control.Widget());
  FControls.erase(std::remove(FControls.begin(), FControls.end(), &Control), FControls.end());
  ClientGroup().redraw();
}

void TWinControl::ClientResized(int DW, int DH) {
  for (TControl* C : FControls)
    C->ParentResized(DW, DH);
}

int TWinControl::DropEvent(int Event) {
  switch (Event) {
  case FL_DND_ENTER:
  case FL_DND_DRAG:
  case FL_DND_LEAVE:
  case FL_DND_RELEASE:
    // 0 refuses the drag but still counts as an answer; only -1 sends the event on to the widget's
    // own handling.
    return shell::AcceptsFiles(Handle()) ? 1 : 0;
  case FL_PASTE:
    DropText(Fl::event_text() ? std::string(Fl::event_text(), size_t(Fl::event_length()))
                              : std::string());
    return 1;
  default:
    return -1;
  }
}

// ---- TControl ----

TControl::TControl(TWinControl& Parent, std::unique_ptr<Fl_Widget> Widget)
    : FParent(Parent), FWidget(std::move(Widget)), FColor(Parent.Color()), FFont(Parent.Font()) {
  // FWidget must be set by now, because AddControl hands it to the group. Changed runs as
  // TControl's own version here, whatever a descendant overrides.
  FParent.AddControl(*this);
  Changed();
}

TControl::~TControl() {
  if (Captured == this) Captured = nullptr;
  FParent.RemoveControl(*this);
}

int TControl::Left() const {
  return Dp(FWidget->x());
}
int TControl::Top() const {
  return Dp(FWidget->y());
}
int TControl::Width() const {
  return Dp(FWidget->w());
}
int TControl::Height() const {
  return Dp(FWidget->h());
}

void TControl::SetBounds(int Left, int Top, int Width, int Height) {
  Place(Px(Left), Px(Top), Px(Width), Px(Height));
}

void TControl::Place(int X, int Y, int W, int H) {
  FWidget->resize(X, Y, W, H);
  FWidget->redraw();
  // The area the widget has left needs painting too, so the whole window is redrawn if the widget
  // is in one.
  if (Fl_Window* Window = FWidget->window()) Window->redraw();
}

void TControl::SetAlign(TAlign Align) {
  FAlign = Align;
  // alClient fills the client area at once, and ParentResized keeps it filled; alNone leaves the
  // control where it stands.
  if (Align == TAlign::alClient) Place(0, 0, FParent.ClientGroup().w(), FParent.ClientGroup().h());
}

void TControl::SetColor(TColor Color) {
  // From here on ParentChanged leaves the colour alone; nothing in the class sets the flag again.
  FParentColor = false;
  FColor = Color;
  Changed();
}

void TControl::SetFont(const TFont& Font) {
  FParentFont = false;
  FFont = Font;
  Changed();
}

void TControl::ParentChanged() {
  if (FParentColor) FColor = FParent.Color();
  if (FParentFont) FFont = FParent.Font();
  Changed();
}

void TControl::SetHint(const std::string& Hint) {
  FHint = Hint;
  ApplyHint();
}

void TControl::SetShowHint(bool Show) {
  FShowHint = Show;
  ApplyHint();
}

std::string TControl::ShownHint() const {
  if (!FShowHint) return {};
  // The control's own text wins. The form's text counts only while the form's ShowHint is on.
  if (!FHint.empty()) return FHint;
  return FParent.ShowHint() ? FParent.Hint() : std::string();
}

void TControl::ApplyHint() {
  // No tooltip of its own lets FLTK fall back to the window's, which is the form's hint; an
  // empty one shows nothing.
  ui_glue::SetTooltip(*FWidget, !FShowHint ? "" : !FHint.empty() ? FHint.c_str() : nullptr);
}

void TControl::SetMouseCapture(bool Capture) {
  // Taking the capture replaces whichever control held it. Giving it up works only for the holder,
  // so a late release cannot take it from another control.
  if (Capture)
    Captured = this;
  else if (Captured == this)
    Captured = nullptr;
}

bool TControl::MouseCapture() const {
  return Captured == this;
}

void TControl::Changed() {
  FWidget->color(FlColor(FColor));
  FWidget->labelfont(FlFont(FFont));
  FWidget->labelsize(FlSize(FFont));
  FWidget->labelcolor(FlColor(FFont.Color));
  // A browser draws its rows with the text font, size and colour, not with the label's, so both
  // sets are filled in.
  if (auto* B = dynamic_cast<Fl_Browser*>(FWidget.get())) {
    B->textfont(FlFont(FFont));
    B->textsize(FlSize(FFont));
    B->textcolor(FlColor(FFont.Color));
  }
  FWidget->redraw();
}

// In screen pixels, so that rounding never adds up as the window is resized.
void TControl::ParentResized(int DW, int DH) {
  if (FAlign == TAlign::alClient) {
    Place(0, 0, FParent.ClientGroup().w(), FParent.ClientGroup().h());
    return;
  }
  int L = FWidget->x(), T = FWidget->y(), W = FWidget->w(), H = FWidget->h();
  // With DW = 50, a control at x 10 and 100 wide becomes 150 wide when anchored left and right,
  // moves to x 60 when anchored right only, and stays as it is without akRight. Height and top
  // follow the same rule below.
  if (FAnchors & akRight) {
    if (FAnchors & akLeft)
      W += DW;
    else
      L += DW;
  }
  if (FAnchors & akBottom) {
    if (FAnchors & akTop)
      H += DH;
    else
      T += DH;
  }
  Place(L, T, W, H);
}

// ---- TLabel ----

class TLabelWidget : public Fl_Box {
public:
  TLabelWidget() : Fl_Box(0, 0, 10, 10) {}
  TLabel* Owner = nullptr;

  void draw() override {
    if (!Owner) return;
    if (!Owner->Transparent()) {
      fl_color(color());
      fl_rectf(x(), y(), w(), h());
    }
    // Without a left or right flag FLTK centres the text, and likewise without top or bottom, so
    // taCenter and tlCenter add nothing.
    Fl_Align A = FL_ALIGN_CLIP | FL_ALIGN_INSIDE;
    switch (Owner->Alignment()) {
    case TAlignment::taLeftJustify:
      A |= FL_ALIGN_LEFT;
      break;
    case TAlignment::taRightJustify:
      A |= FL_ALIGN_RIGHT;
      break;
    case TAlignment::taCenter:
      break;
    }
    if (Owner->Layout() == TTextLayout::tlTop) A |= FL_ALIGN_TOP;
    if (Owner->Layout() == TTextLayout::tlBottom) A |= FL_ALIGN_BOTTOM;
    fl_push_clip(x(), y(), w(), h());
    fl_font(labelfont(), labelsize());
    fl_color(labelcolor());
    DrawText(Owner->Caption(), x(), y(), w(), h(), A);
    fl_pop_clip();
  }

  // Mouse coordinates relative to the label, from the screen position and where the form
  // stands now, so that a label that moves its own window follows the mouse exactly.
  int LocalX() const { return Dp(Fl::event_x_root() - window()->x() - x()); }
  int LocalY() const { return Dp(Fl::event_y_root() - window()->y() - y()); }

  int handle(int Event) override {
    if (!Owner) return Fl_Box::handle(Event);
    if (const int Drop = Owner->Parent().DropEvent(Event); Drop >= 0) return Drop;
    TLabel& L = *Owner;
    switch (Event) {
    case FL_ENTER:
    case FL_LEAVE:
      return 1; // so that moves over the label arrive
    case FL_PUSH:
      // Returning 0 declines the press, which leaves it to the form and its popup menu. Other
      // presses return 1, and that makes FLTK send the following drags and the release to this
      // label.
      if (Fl::event_button() == FL_RIGHT_MOUSE && !L.OnMouseDown && L.Parent().PopupMenu) return 0;
      GuardedCall([&] {
        if (L.OnMouseDown) L.OnMouseDown(&L, Button(), Shift(), LocalX(), LocalY());
      });
      return 1;
    case FL_MOVE:
    case FL_DRAG:
      GuardedCall([&] {
        if (L.OnMouseMove) L.OnMouseMove(&L, Shift(), LocalX(), LocalY());
      });
      return 1;
    case FL_RELEASE: {
      // Settled before OnMouseUp runs, because that handler may move the label and change the
      // answer. OnClick comes after OnMouseUp and needs a release inside the label.
      const bool Inside = Fl::event_inside(this);
      GuardedCall([&] {
        if (L.OnMouseUp) L.OnMouseUp(&L, Button(), Shift(), LocalX(), LocalY());
      });
      if (Inside)
        GuardedCall([&] {
          if (L.OnClick) L.OnClick(&L);
        });
      return 1;
    }
    default:
      return Fl_Box::handle(Event);
    }
  }
};

TLabel::TLabel(TWinControl& Parent) : TControl(Parent, NewWidget<TLabelWidget>()) {
  static_cast<TLabelWidget*>(Widget())->Owner = this;
}

void TLabel::SetCaption(const std::string& Caption) {
  // Setting the same text again costs no repaint.
  if (Caption == FCaption) return;
  FCaption = Caption;
  Widget()->redraw();
}

void TLabel::SetAlignment(TAlignment Alignment) {
  FAlignment = Alignment;
  Widget()->redraw();
}

void TLabel::SetLayout(TTextLayout Layout) {
  FLayout = Layout;
  Widget()->redraw();
}

void TLabel::SetTransparent(bool Transparent) {
  FTransparent = Transparent;
  // What lies beneath must be painted again before the text goes over it.
  if (Fl_Window* W = Widget()->window()) W->redraw();
  Widget()->redraw();
}

// ---- TBevel ----

class TBevelWidget : public Fl_Box {
public:
  TBevelWidget() : Fl_Box(0, 0, 10, 10) {}
  TBevel* Owner = nullptr;
  void draw() override {
    if (!Owner) return;
    const bool Raised = Owner->Style() == TBevelStyle::bsRaised;
    const Fl_Color Light = FL_WHITE, Dark = fl_rgb_color(128, 128, 128);
    // The lines include both end points, so these are the last pixels inside: x 10 and width 100
    // give R = 109.
    const int R = x() + w() - 1, B = y() + h() - 1;
    fl_color(Raised ? Light : Dark);
    fl_xyline(x(), y(), R);
    fl_yxline(x(), y(), B);
    // This pair is drawn second, so the top-right and bottom-left corners take its colour.
    fl_color(Raised ? Dark : Light);
    fl_xyline(x(), B, R);
    fl_yxline(R, y(), B);
  }
  int handle(int Event) override { // takes drops; clicks go through to the form
    // The -1 of an event that is no drop becomes 0, which tells FLTK that it was not taken.
    return Owner ? std::max(Owner->Parent().DropEvent(Event), 0) : 0;
  }
};

TBevel::TBevel(TWinControl& Parent) : TControl(Parent, NewWidget<TBevelWidget>()) {
  static_cast<TBevelWidget*>(Widget())->Owner = this;
}

void TBevel::SetStyle(TBevelStyle Style) {
  FStyle = Style;
  Widget()->redraw();
}

// ---- TListBox ----

class TBrowser : public TTextBrowser {
public:
  TBrowser() : TTextBrowser(0, 0, 10, 10) {
    format_char(0); // row texts are file names and times: no formatting codes
    type(FL_HOLD_BROWSER);
    has_scrollbar(VERTICAL); // long rows are cut, as in a list box without a horizontal bar
  }
  // In screen pixels; SetItemHeight converts from design pixels.
  int RowHeight = 14;
  TListBox* Owner = nullptr;

  // The row at a window position, or -1.
  int RowAt(int WindowX, int WindowY) {
    // find_item looks at the vertical position only, so points beside the list have to be turned
    // away here.
    if (WindowX < x() || WindowX >= x() + w() || WindowY < y() || WindowY >= y() + h()) return -1;
    void* Item = find_item(WindowY);
    // FLTK counts lines from 1, the list box counts rows from 0.
    return Item ? lineno(Item) - 1 : -1;
  }

  int handle(int Event) override {
    if (!Owner) return TTextBrowser::handle(Event);
    if (const int Drop = Owner->Parent().DropEvent(Event); Drop >= 0) return Drop;
    switch (Event) {
    case FL_ENTER:
    case FL_MOVE:
      ShowRowHint();
      break;
    case FL_PUSH:
      // The handler runs before the browser sees the press, so it still finds the old selection. A
      // left press then goes on to the browser to select a row; with a handler set, the other
      // buttons stop here.
      if (Owner->OnMouseDown) {
        TListBox& L = *Owner;
        const int X = Dp(Fl::event_x() - x()), Y = Dp(Fl::event_y() - y());
        GuardedCall([&] { L.OnMouseDown(&L, Button(), Shift(), X, Y); });
        if (Fl::event_button() != FL_LEFT_MOUSE) return 1;
      }
      break;
    default:
      break;
    }
    return TTextBrowser::handle(Event);
  }

  int item_height(void* Item) const override {
    (void)Item;
    // One height for every row, whatever its text or font; ShowRowHint computes row positions from
    // it.
    return RowHeight;
  }

private:
  // A tooltip of the row's own over a row that has a hint: FLTK shows it for that area only.
  void ShowRowHint() {
    const int Row = RowAt(Fl::event_x(), Fl::event_y());
    const std::string Hint = Row >= 0 ? Owner->RowHint(Row) : std::string();
    if (Hint.empty() || !Owner->ShowHint()) return;
    // The tooltip code keeps the pointer it is given, so the text has to outlive this call and is
    // held in a field.
    FTip = Hint;
    // position() is how far the list is scrolled: with rows of 14 pixels and position 20, row 3
    // starts 3 * 14 - 20 = 22 pixels below the inner top edge.
    const int Top = y() + Fl::box_dy(box()) + Row * RowHeight - position();
    Fl_Tooltip::enter_area(this, x(), Top, w(), RowHeight, FTip.c_str());
  }
  std::string FTip;
};

TListBox::TListBox(TWinControl& Parent) : TControl(Parent, NewWidget<TBrowser>()) {
  // This counts as a colour of the list's own, so later changes of the form's colour pass it by.
  SetColor(clWindow);
  Widget()->box(FL_DOWN_BOX);
  Browser()->Owner = this;
}

TListBox::~TListBox() {
  Browser()->clear();
}

TBrowser* TListBox::Browser() const {
  return static_cast<TBrowser*>(Widget());
}

std::string TListBox::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) return {};
  const char* T = Browser()->text(Index + 1);
  return T ? T : "";
}

void TListBox::SetStrings(int Index, const std::string& Text) {
  if (Index < 0 || Index >= Count()) return;
  // Only the text is replaced; the row keeps its object and its hint.
  Browser()->text(Index + 1, Text.c_str());
  RowsChanged();
}

int TListBox::Add(const std::string& Text, std::unique_ptr<TObject> Object) {
  // Object, hint and browser line are added together, since one index must mean the same row in
  // all three. Count() is taken from FObjects.
  FObjects.push_back(std::move(Object));
  FRowHints.emplace_back();
  Browser()->add(Text.c_str());
  RowsChanged();
  return Count() - 1;
}

void TListBox::Insert(int Index, const std::string& Text, std::unique_ptr<TObject> Object) {
  if (Index < 0 || Index > Count()) return;
  FObjects.insert(FObjects.begin() + Index, std::move(Object));
  FRowHints.insert(FRowHints.begin() + Index, std::string());
  Browser()->insert(Index + 1, Text.c_str());
  RowsChanged();
}

void TListBox::Delete(int Index) {
  if (Index < 0 || Index >= Count()) return;
  Browser()->remove(Index + 1);
  FObjects.erase(FObjects.begin() + Index);
  FRowHints.erase(FRowHints.begin() + Index);
  RowsChanged();
}

std::string TListBox::RowHint(int Index) const {
  return Index >= 0 && Index < Count() ? FRowHints[size_t(Index)] : std::string();
}

void TListBox::SetRowHint(int Index, const std::string& Hint) {
  if (Index >= 0 && Index < Count()) FRowHints[size_t(Index)] = Hint;
}

int TListBox::ItemAtPos(int X, int Y) const {
  // RowAt expects window coordinates in screen pixels, so the position is converted and the list's
  // own corner added.
  return Browser()->RowAt(Widget()->x() + Px(X), Widget()->y() + Px(Y));
}

std::string TListBox::HintAt(int X, int Y) const {
  const std::string Row = RowHint(ItemAtPos(X, Y));
  // With hints switched off ShownHint is empty as well, so a row's hint does not show either.
  return Row.empty() || !ShowHint() ? ShownHint() : Row;
}

void TListBox::RowsChanged() {
  // During an update FChanged only notes the change, and many changes end in a single redraw.
  if (Updating())
    FChanged = true;
  else
    Browser()->redraw();
}

void TListBox::BeginUpdate() {
  // Updates nest: two calls need two EndUpdate calls before the redraw is requested.
  ++FUpdateCount;
}

void TListBox::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate does nothing, so the count cannot drop below 0.
  // Only the outermost call redraws, and only if a row changed.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChanged) {
    FChanged = false;
    Browser()->redraw();
  }
}

// What is on the screen is current unless a row changed or the window was exposed, and FLTK
// knows of both: painting only that keeps a list repainted twenty times a second cheap.
void TListBox::Repaint() {
  if (FChanged && !Updating()) {
    FChanged = false;
    Browser()->redraw();
  }
  // This paints whatever is marked for redrawing in any of the program's windows, not just this
  // list.
  Fl::flush();
}

int TListBox::ItemHeight() const {
  return Dp(Browser()->RowHeight);
}

void TListBox::SetItemHeight(int Height) {
  Browser()->RowHeight = Px(Height);
  Browser()->redraw();
}
