// SPDX-License-Identifier: MIT
// Pop-up menu on FLTK's menu items.
#include "platform/ui/Menus.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>

#include <algorithm>

#include "platform/ui/FltkGlue.h"

void TMenuItem::Click() {
  GuardedCall([&] {
    if (OnClick) OnClick(this);
  });
}

void TMenuItem::Free() {
  if (FParent) FParent->Remove(*this);
}

TPopupMenu::~TPopupMenu() = default;

TMenuItem& TPopupMenu::Add(std::unique_ptr<TMenuItem> Item) {
  Item->FParent = this;
  FItems.push_back(std::move(Item));
  return *FItems.back();
}

void TPopupMenu::Remove(TMenuItem& Item) {
  const auto It =
      std::find_if(FItems.begin(), FItems.end(), [&](const auto& P) { return P.get() == &Item; });
  if (It != FItems.end()) FItems.erase(It);
}

void TPopupMenu::Popup(int X, int Y) {
  TMenuItem* Chosen = nullptr;
  if (Chooser) {
    Chosen = Chooser(*this, X, Y);
  } else {
    if (FItems.empty()) return;
    std::vector<std::string> Labels;
    Labels.reserve(FItems.size());
    for (const auto& Item : FItems)
      Labels.push_back(ui_glue::Literal(Item->Caption));
    std::vector<Fl_Menu_Item> Menu(FItems.size() + 1);
    for (size_t i = 0; i < FItems.size(); ++i) {
      Menu[i] = Fl_Menu_Item{};
      Menu[i].text = Labels[i].c_str();
      Menu[i].labelsize_ = 12;
      if (!FItems[i]->Enabled) Menu[i].flags |= FL_MENU_INACTIVE;
      if (FItems[i]->Checked) Menu[i].flags |= FL_MENU_TOGGLE | FL_MENU_VALUE;
    }
    Menu.back() = Fl_Menu_Item{};
    // FLTK places a pop-up relative to the window of the current event.
    const int OriginX = Fl::event_x_root() - Fl::event_x();
    const int OriginY = Fl::event_y_root() - Fl::event_y();
    const Fl_Menu_Item* Picked = Menu[0].popup(X - OriginX, Y - OriginY);
    if (Picked) Chosen = FItems[size_t(Picked - Menu.data())].get();
  }
  if (Chosen) Chosen->Click();
}
