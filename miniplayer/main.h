// SPDX-License-Identifier: MIT
// miniplayer's window: a borderless strip with a caption bar to drag it by, close and minimise
// buttons and a time display whose pop-up menu is the queue of dropped files.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "decoder/OBuffer.h"
#include "decoder/Player.h"
#include "platform/ui/Forms.h"

class TForm1 : public TForm {
public:
  // What the window plays with: one player and one sink for the life of the window.
  struct TParts {
    std::function<std::unique_ptr<TPlayer>()> NewPlayer;
    std::function<std::unique_ptr<TOBuffer>()> NewOutput;
  };

  explicit TForm1(TParts Parts);
  ~TForm1() override;

  TBevel Bevel1;
  TLabel Label1;            // the caption bar
  TLabel Label2;            // "X": close
  TLabel Label3;            // "-": minimise
  TLabel Label4;            // the time display; opens the queue
  TPopupMenu PopupMenu1;    // the queue
  TPopupMenu QueueCommands; // below the queue: "Stop", "Clear queue"

  void FormCreate(TObject* Sender);
  void WMDropFiles(TMessage& Message);
  void PlayItem(TObject* Sender);
  void PopupMenu1Popup(TObject* Sender);
  void StopClick(TObject* Sender);
  void ClearQueueClick(TObject* Sender);
  void ApplicationIdle(TObject* Sender, bool& Done);
  void Label1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Label1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void Label1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Label2Click(TObject* Sender);
  void Label3Click(TObject* Sender);
  void Label4MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

  void WndProc(TMessage& Message) override;

  TPlayer& Player() const { return *FPlayer; }

private:
  TParts FParts;
  int FDragOriginX = 0;
  int FDragOriginY = 0;
  // The sink outlives the player, whose thread writes into it.
  std::unique_ptr<TOBuffer> FOutput;
  std::unique_ptr<TPlayer> FPlayer;
};
