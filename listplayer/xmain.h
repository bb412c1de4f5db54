// SPDX-License-Identifier: MIT
// listplayer's window: a list with one row per dropped file, each playing at once through a
// player of its own; a row goes when its file's time has run out.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Forms.h"

// A row's player, as the window sees it: started when made, asked for its row text.
class TRowPlayer : public TObject {
public:
  // The row text; empty once the file's time has run out.
  virtual std::string StatusText() = 0;
};

class TForm1 : public TForm {
public:
  // Makes a started player for a dropped file; raises when the file cannot be played.
  using TPlayerFactory = std::function<std::unique_ptr<TRowPlayer>(const std::string& FileName)>;

  // Runs the making of one drop's players; those made in it start together, as soon as the last
  // is ready (the sound device's group). Without one they are made as they come.
  using TDropGroup = std::function<void(const std::function<void()>& MakePlayers)>;

  explicit TForm1(TPlayerFactory NewPlayer, TDropGroup DropGroup = {});
  ~TForm1() override;

  TBevel Bevel1;
  TListBox PlayList;
  TPopupMenu RowMenu; // a row's "Stop"

  // The most files one drop starts; the rest are left out, and a row says how many.
  static constexpr size_t MaxFilesPerDrop = 16;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void WMDropFiles(TMessage& Message);
  void ApplicationIdle(TObject* Sender, bool& Done);
  void PlayListMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void StopRowClick(TObject* Sender);

  void WndProc(TMessage& Message) override;

private:
  // Frees a row's player and forgets it as the row a menu was opened for.
  void DeleteRow(int Index);

  TPlayerFactory FNewPlayer;
  TDropGroup FDropGroup;
  TObject* FMenuRow = nullptr; // the row RowMenu was opened for, while it is there
};
