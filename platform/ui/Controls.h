// SPDX-License-Identifier: MIT
// The controls the two windows are made of: labels, a bevel and a list box, placed on a form
// with the class library's positions, anchors, colours, fonts, hints and mouse events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Events.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Menus.h"
#include "platform/ui/ShellAPI.h"

class Fl_Group;
class Fl_Widget;
class TControl;

enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
enum class TAlign { alNone, alClient };

// What holds controls (the form): the colour, font and hint they take until given their own,
// the client area they are placed in, and the files dropped on any of them.
class TWinControl : public TObject {
public:
  TWinControl(const TWinControl&) = delete;
  TWinControl& operator=(const TWinControl&) = delete;

  // The client area's screen position and size, in design pixels (see ui_glue::Scale).
  virtual int Left() const = 0;
  virtual int Top() const = 0;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  // The handle DragAcceptFiles registers.
  virtual HWND Handle() const = 0;
  // Delivers what a drop brought (file URIs or paths, one per line).
  virtual void DropText(const std::string& Text) = 0;

  TColor Color() const { return FColor; }
  void SetColor(TColor Color);
  // The font new controls take as theirs.
  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& Font);
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Hint);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Show);

  // Opened by a right click where no control takes the click.
  TPopupMenu* PopupMenu = nullptr;

  const std::vector<TControl*>& Controls() const { return FControls; }

  // A control's part in taking files dropped on this: the result for a drag-and-drop event or
  // the paste that ends a drop, -1 for any other event. The control below the mouse takes the
  // drop, since FLTK completes a drop only through a child of the window.
  int DropEvent(int Event);

protected:
  TWinControl() = default;
  // The FLTK group the controls' widgets sit in.
  virtual Fl_Group& ClientGroup() const = 0;
  // Colour, font or hint changed: show them.
  virtual void Changed() = 0;
  // The client area changed size by DW x DH screen pixels: the controls follow their anchors.
  void ClientResized(int DW, int DH);

private:
  friend class TControl;
  void AddControl(TControl& Control);
  void RemoveControl(TControl& Control);

  std::vector<TControl*> FControls;
  TColor FColor = clBtnFace;
  TFont FFont;
  std::string FHint;
  bool FShowHint = false;
};

// A control on a form. It owns its FLTK widget, which sits in the form's window from
// construction to destruction; the form must outlive its controls.
class TControl : public TObject {
public:
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int Left, int Top, int Width, int Height);

  unsigned Anchors() const { return FAnchors; }
  void SetAnchors(unsigned Anchors) { FAnchors = Anchors; }
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Align);

  // Colour and font follow the form's until the control is given its own.
  TColor Color() const { return FColor; }
  void SetColor(TColor Color);
  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& Font);

  // A control shows its own hint, or its form's when it has none; ShowHint false shows none.
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Hint);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Show);
  // The text a tooltip over this control shows; empty for none.
  std::string ShownHint() const;

  int Tag = 0;

  // While captured, the control receives every mouse move and the release, wherever they are.
  void SetMouseCapture(bool Capture);
  bool MouseCapture() const;

  TWinControl& Parent() const { return FParent; }
  Fl_Widget* Widget() const { return FWidget.get(); }

protected:
  TControl(TWinControl& Parent, std::unique_ptr<Fl_Widget> Widget);
  virtual void Changed();

private:
  friend class TWinControl;
  // The form's client area changed size by DW x DH screen pixels: follow the anchors.
  void ParentResized(int DW, int DH);
  // Sets the widget's place in screen pixels.
  void Place(int X, int Y, int W, int H);
  void ParentChanged();
  void ApplyHint();

  TWinControl& FParent;
  std::unique_ptr<Fl_Widget> FWidget;
  unsigned FAnchors = akLeft | akTop;
  TAlign FAlign = TAlign::alNone;
  TColor FColor;
  TFont FFont;
  bool FParentColor = true;
  bool FParentFont = true;
  std::string FHint;
  bool FShowHint = true;
};

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

// A text on the form. AutoSize is always off: a label keeps the size it is given.
class TLabel : public TControl {
public:
  explicit TLabel(TWinControl& Parent);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Caption);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Alignment);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout Layout);
  // A transparent label paints only its text over what lies beneath.
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Transparent);

  TNotifyEvent OnClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

private:
  friend class TLabelWidget;
  std::string FCaption;
  TAlignment FAlignment = TAlignment::taLeftJustify;
  TTextLayout FLayout = TTextLayout::tlTop;
  bool FTransparent = false;
};

enum class TBevelStyle { bsLowered, bsRaised };

// A one-pixel frame; it paints nothing inside.
class TBevel : public TControl {
public:
  explicit TBevel(TWinControl& Parent);
  TBevelStyle Style() const { return FStyle; }
  void SetStyle(TBevelStyle Style);

private:
  friend class TBevelWidget;
  TBevelStyle FStyle = TBevelStyle::bsLowered;
};

// A list of text rows, each with an object that the list owns.
class TListBox : public TControl {
public:
  explicit TListBox(TWinControl& Parent);
  ~TListBox() override;

  int Count() const { return int(FObjects.size()); }
  std::string Strings(int Index) const;
  void SetStrings(int Index, const std::string& Text);
  TObject* Objects(int Index) const { return FObjects.at(size_t(Index)).get(); }
  // Appends a row; returns its index.
  int Add(const std::string& Text, std::unique_ptr<TObject> Object);
  // Puts a row before the one at Index (at the end when Index is Count).
  void Insert(int Index, const std::string& Text, std::unique_ptr<TObject> Object);
  // Removes a row and frees its object.
  void Delete(int Index);

  // A row's own hint, shown while the mouse is over the row; rows without one show the list's.
  std::string RowHint(int Index) const;
  void SetRowHint(int Index, const std::string& Hint);
  // The row at a position inside the list, or -1 where there is none.
  int ItemAtPos(int X, int Y) const;
  // The hint a tooltip at a position inside the list shows.
  std::string HintAt(int X, int Y) const;

  // Any button pressed over the list; the right button only selects nothing.
  TMouseEvent OnMouseDown;

  // Between BeginUpdate and EndUpdate changes are not painted.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  // Paints the list now, without waiting for the event loop.
  void Repaint();

  int ItemHeight() const;
  void SetItemHeight(int Height);

private:
  class TBrowser* Browser() const;
  void RowsChanged(); // paint the rows now, or at EndUpdate
  friend class TBrowser;
  std::vector<std::unique_ptr<TObject>> FObjects;
  std::vector<std::string> FRowHints;
  int FUpdateCount = 0;
  bool FChanged = false; // rows changed during an update, not painted yet
};
