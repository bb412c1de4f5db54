// SPDX-License-Identifier: MIT
// listplayer's window: rows made from dropped files, refreshed and retired on every idle pass.
#include "listplayer/xmain.h"

#include "platform/rtl/Ticks.h"
#include "platform/ui/MP3Files.h"

TForm1::TForm1(TPlayerFactory NewPlayer)
    : Bevel1(*this), PlayList(*this), FNewPlayer(std::move(NewPlayer)) {
  SetPosition(329, 296);
  SetClientSize(198, 130);
  SetBorderStyle(TFormBorderStyle::bsSizeable);
  SetCaption("Cadenzo");
  SetColor(clSkyBlue);
  SetFont(TFont{"Arial", -11, fsBold, clBlue});
  SetFormStyle(TFormStyle::fsStayOnTop);
  SetShowHint(true);

  Bevel1.SetAlign(TAlign::alClient);
  Bevel1.SetStyle(TBevelStyle::bsRaised);

  PlayList.SetBounds(8, 8, 182, 113);
  PlayList.SetAnchors(akLeft | akTop | akRight | akBottom);
  PlayList.SetItemHeight(14);

  FormCreate(this);
}

TForm1::~TForm1() {
  FormDestroy(this);
}

void TForm1::FormCreate(TObject*) {
  Application->OnIdle = [this](TObject* Sender, bool& Done) { ApplicationIdle(Sender, Done); };
  DragAcceptFiles(Handle(), true);
}

void TForm1::FormDestroy(TObject*) {
  Application->OnIdle = nullptr;
  DragAcceptFiles(Handle(), false);
  // Each player stops and joins its thread as it goes.
  for (int i = PlayList.Count() - 1; i >= 0; --i)
    PlayList.Delete(i);
}

void TForm1::WndProc(TMessage& Message) {
  if (Message.Msg == WM_DROPFILES)
    WMDropFiles(Message);
  else
    TForm::WndProc(Message);
}

void TForm1::WMDropFiles(TMessage& Message) {
  for (const std::string& Name : shell::DroppedMP3Files(HDROP(Message.WParam)))
    // A file that cannot be played shows its error; the files after it are still added.
    Application->Guarded([&] { PlayList.Add(Name, FNewPlayer(Name)); });
}

void TForm1::ApplicationIdle(TObject*, bool& Done) {
  Done = false;
  Sleep(50);
  PlayList.BeginUpdate();
  struct TEndUpdate {
    TListBox& List;
    ~TEndUpdate() {
      List.EndUpdate();
      List.Repaint();
    }
  } EndUpdate{PlayList};
  for (int i = PlayList.Count() - 1; i >= 0; --i) {
    const std::string T = static_cast<TRowPlayer*>(PlayList.Objects(i))->StatusText();
    if (T.empty())
      PlayList.Delete(i);
    else if (PlayList.Strings(i) != T)
      PlayList.SetStrings(i, T);
  }
}
