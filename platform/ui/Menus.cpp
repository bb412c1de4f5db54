// SPDX-License-Identifier: MIT
// Pop-up menu on FLTK's menu items.
#include "platform/ui/Menus.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Item.H>

#include <algorithm>

#include "platform/ui/FltkGlue.h"

namespace {
uint64_t NextSerial = 1;
} // namespace

TMenuItem::TMenuItem() : FSerial(NextSerial++) {}

void TMenuItem::Click() {
  GuardedCall([&] {
    if (OnClick) OnClick(this);
  });
}

// The parent's FItems owns the item, so Remove destroys it before this returns; an item without a
// parent is left alone.
void TMenuItem::Free() {
  if (FParent) FParent->Remove(*this);
}

TPopupMenu::~TPopupMenu() = default;

// Item must not be null. The returned reference stays good as FItems grows, since only the owning
// pointers move.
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

// Looks in this menu first, then in Footer; nullptr means the item has left both.
TMenuItem* TPopupMenu::Find(uint64_t Serial) const {
  for (const auto& Item : FItems)
    if (Item->FSerial == Serial) return Item.get();
  return Footer ? Footer->Find(Serial) : nullptr;
}

void TPopupMenu::Popup(int X, int Y) {
  // Runs before the items are gathered, so what the handler changes shows in this opening.
  if (OnPopup) GuardedCall([&] { OnPopup(this); });
  TMenuItem* Chosen = nullptr;
  if (Chooser) {
    Chosen = Chooser(*this, X, Y);
  } else {
    std::vector<const TMenuItem*> Shown;
    for (const auto& Item : FItems)
      Shown.push_back(Item.get());
    const size_t Own = Shown.size();
    if (Footer)
      for (const auto& Item : Footer->FItems)
        Shown.push_back(Item.get());
    if (Shown.empty()) return;
    // The menu keeps copies: the items may change while it is open.
    std::vector<std::string> Labels;
    std::vector<uint64_t> Serials;
    for (const TMenuItem* Item : Shown) {
      Labels.push_back(Item->Caption);
      Serials.push_back(Item->FSerial);
    }
    // The extra, zeroed entry has no text, which is how FLTK knows the menu's end.
    std::vector<Fl_Menu_Item> Menu(Shown.size() + 1);
    for (size_t i = 0; i < Shown.size(); ++i) {
      Menu[i] = Fl_Menu_Item{};
      // Points into Labels, which must not grow from here on and outlives the pop-up.
      Menu[i].text = Labels[i].c_str();
      Menu[i].labeltype_ = ui_glue::FallbackLabel(); // as it is, in any script
      Menu[i].labelsize_ = ui_glue::Px(12);
      if (!Shown[i]->Enabled) Menu[i].flags |= FL_MENU_INACTIVE;
      if (Shown[i]->Checked) Menu[i].flags |= FL_MENU_TOGGLE | FL_MENU_VALUE;
      // With 3 own items and 2 from Footer, the line goes under i = 2; without either group there
      // is none.
      if (i + 1 == Own && Own < Shown.size()) Menu[i].flags |= FL_MENU_DIVIDER;
    }
    Menu.back() = Fl_Menu_Item{};
    // FLTK places a pop-up relative to the window of the current event.
    const int OriginX = Fl::event_x_root() - Fl::event_x();
    const int OriginY = Fl::event_y_root() - Fl::event_y();
    const Fl_Menu_Item* Picked = Menu[0].popup(ui_glue::Px(X) - OriginX, ui_glue::Px(Y) - OriginY);
    // Picked's offset in Menu indexes Serials. The pointers in Shown may dangle by now, so the
    // item is looked up afresh.
    if (Picked) Chosen = Find(Serials[size_t(Picked - Menu.data())]);
  }
  if (Chosen) Chosen->Click();
}
