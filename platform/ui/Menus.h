// SPDX-License-Identifier: MIT
// A pop-up menu and its items. Captions are shown as they are: no accelerator letters are
// added and no character of a file name is taken as markup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Events.h"

class TPopupMenu;

class TMenuItem : public TObject {
public:
  TMenuItem();

  std::string Caption;
  std::string Hint;
  int ShortCut = 0;
  bool Checked = false;
  bool Enabled = true;
  int HelpContext = 0;
  std::string Name;
  TNotifyEvent OnClick;

  // Runs the click handler as a click on the item would; an exception it raises goes to the
  // application's error box.
  void Click();
  // Frees the item, which removes it from its menu. Nothing may touch the item afterwards.
  void Free();
  TPopupMenu* Parent() const { return FParent; }

private:
  friend class TPopupMenu;
  TPopupMenu* FParent = nullptr;
  uint64_t FSerial; // tells the item apart from any other, also from one made where it was
};

class TPopupMenu : public TObject {
public:
  ~TPopupMenu() override;
  int Count() const { return int(FItems.size()); }
  TMenuItem& Items(int Index) const { return *FItems.at(size_t(Index)); }
  TMenuItem& Add(std::unique_ptr<TMenuItem> Item);
  void Remove(TMenuItem& Item);

  // Shown below the items after a separator: commands that go with them (not owned).
  TPopupMenu* Footer = nullptr;
  // Called as the menu is about to open (to enable or check its items).
  TNotifyEvent OnPopup;

  // Shows the menu with its top left corner at the screen position and runs the click
  // handler of the item chosen, if any. While the menu is open the application's idle handler
  // goes on and may change the items: an item that has left the menu by then is not clicked.
  void Popup(int X, int Y);
  // Replaces the on-screen menu: given the screen position, returns the item to click or
  // nullptr. Tests choose items through it; left empty, the real menu opens.
  std::function<TMenuItem*(TPopupMenu& Menu, int X, int Y)> Chooser;

private:
  TMenuItem* Find(uint64_t Serial) const;
  std::vector<std::unique_ptr<TMenuItem>> FItems;
};
