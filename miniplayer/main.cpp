// SPDX-License-Identifier: MIT
// miniplayer's window: the queue of dropped files, the time display, dragging and closing.
#include "miniplayer/main.h"

#include "platform/rtl/SysUtils.h"
#include "platform/ui/MP3Files.h"

namespace {
const char* const IdleText = "--:--";
const char* const IdleHint = "Drop a file on me !";
} // namespace

TForm1::TForm1(TParts Parts)
    : Bevel1(*this), Label1(*this), Label2(*this), Label3(*this), Label4(*this),
      FParts(std::move(Parts)) {
  SetPosition(406, 305);
  SetClientSize(153, 32);
  SetBorderStyle(TFormBorderStyle::bsNone);
  SetCaption("Cadenzo");
  SetColor(clSkyBlue);
  SetFont(TFont{"Arial", -11, fsBold, clBlue});
  SetFormStyle(TFormStyle::fsStayOnTop);
  PopupMenu = &PopupMenu1;
  SetShowHint(true);

  Bevel1.SetAlign(TAlign::alClient);
  Bevel1.SetStyle(TBevelStyle::bsRaised);

  Label1.SetBounds(1, 1, 151, 14);
  Label1.SetAnchors(akLeft | akTop | akRight);
  Label1.SetCaption(" MP3 Player");
  Label1.SetColor(clGradientActiveCaption);
  Label1.SetFont(TFont{"Arial", -11, fsBold, clWhite});
  Label1.OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    Label1MouseDown(S, B, Sh, X, Y);
  };
  Label1.OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
    Label1MouseMove(S, Sh, X, Y);
  };
  Label1.OnMouseUp = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    Label1MouseUp(S, B, Sh, X, Y);
  };

  Label2.SetBounds(138, 0, 14, 14);
  Label2.SetAnchors(akTop | akRight);
  Label2.SetCaption("X");
  Label2.SetAlignment(TAlignment::taCenter);
  Label2.SetLayout(TTextLayout::tlCenter);
  Label2.SetTransparent(true);
  Label2.OnClick = [this](TObject* S) { Label2Click(S); };

  Label3.SetBounds(126, 0, 14, 14);
  Label3.SetAnchors(akTop | akRight);
  Label3.SetCaption("-");
  Label3.SetAlignment(TAlignment::taCenter);
  Label3.SetLayout(TTextLayout::tlCenter);
  Label3.SetTransparent(true);
  Label3.OnClick = [this](TObject* S) { Label3Click(S); };

  Label4.SetBounds(8, 16, 137, 14);
  Label4.SetCaption(IdleText);
  // Shows the form's hint: the name of the file playing, or how to start.
  Label4.OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    Label4MouseDown(S, B, Sh, X, Y);
  };

  PopupMenu1.Footer = &QueueCommands;
  PopupMenu1.OnPopup = [this](TObject* S) { PopupMenu1Popup(S); };
  for (auto [Caption, Click] : {std::pair{"Stop", &TForm1::StopClick},
                                std::pair{"Clear queue", &TForm1::ClearQueueClick}}) {
    auto Item = std::make_unique<TMenuItem>();
    Item->Caption = Caption;
    Item->OnClick = [this, Click = Click](TObject* Sender) { (this->*Click)(Sender); };
    QueueCommands.Add(std::move(Item));
  }

  FormCreate(this);
}

TForm1::~TForm1() {
  Application->OnIdle = nullptr;
  DragAcceptFiles(Handle(), false);
}

void TForm1::FormCreate(TObject*) {
  FPlayer = FParts.NewPlayer();
  FOutput = FParts.NewOutput();
  Application->OnIdle = [this](TObject* Sender, bool& Done) { ApplicationIdle(Sender, Done); };
  DragAcceptFiles(Handle(), true);
}

void TForm1::WndProc(TMessage& Message) {
  if (Message.Msg == WM_DROPFILES)
    WMDropFiles(Message);
  else
    TForm::WndProc(Message);
}

void TForm1::WMDropFiles(TMessage& Message) {
  std::vector<std::string> Problems;
  const std::vector<std::string> Files = shell::DroppedMP3Files(HDROP(Message.WParam), Problems);
  for (const std::string& Problem : Problems)
    Application->ShowException(Problem);
  for (const std::string& Name : Files) {
    auto Item = std::make_unique<TMenuItem>();
    Item->Caption = ExtractFileName(Name);
    // A file picked from the queue cuts off the one heard, even the tail of one that was decoded
    // to its end (the next file in turn follows that without a gap).
    Item->OnClick = [this](TObject* Sender) {
      FPlayer->Stop();
      if (Label4.Tag == 1) FOutput->Clear();
      PlayItem(Sender);
    };
    Item->Hint = Name;
    PopupMenu1.Add(std::move(Item));
  }
}

void TForm1::PlayItem(TObject* Sender) {
  TMenuItem& Item = *static_cast<TMenuItem*>(Sender);
  try {
    FPlayer->LoadFromFile(Item.Hint);
    FPlayer->Play(FOutput.get());
  } catch (...) {
    // A file that cannot be played leaves the queue, so that its error is shown only once;
    // when nothing plays any more the idle pass moves on to the next file.
    Item.Free();
    if (!FPlayer->Playing()) Label4.Tag = 0;
    throw;
  }
  SetHint(Item.Caption);
  Item.Free();
  Label4.Tag = 1;
}

// The loop waits for the next message between passes, and while a file plays for at most the
// refresh time.
void TForm1::ApplicationIdle(TObject*, bool& Done) {
  Done = true;
  if (Label4.Tag == 1) {
    const int P = FPlayer->Position();
    // The next file starts once this one's time has run out, or, when there is one, as soon as
    // this one is decoded to its end: the sink still plays it, and the next follows it
    // without a gap.
    if (P < FPlayer->Duration() && !(FPlayer->Ended() && PopupMenu1.Count() > 0)) {
      Label4.SetCaption(StatusText(StatusFormat(*FPlayer), P));
      Application->WakeAfter(StatusRefreshMs);
      return;
    }
  }
  if (PopupMenu1.Count() > 0) {
    // A file that cannot be played leaves the queue and raises: the next pass comes at once.
    Done = false;
    PlayItem(&PopupMenu1.Items(0));
    Done = true;
    Application->WakeAfter(StatusRefreshMs);
    return;
  }
  Application->WakeAfter(0);
  Label4.Tag = 0;
  Label4.SetCaption(IdleText);
  SetHint(IdleHint);
}

void TForm1::PopupMenu1Popup(TObject*) {
  QueueCommands.Items(0).Enabled = Label4.Tag == 1;
  QueueCommands.Items(1).Enabled = PopupMenu1.Count() > 0;
}

void TForm1::StopClick(TObject*) {
  // The next idle pass goes on with the queue, as when the file's time has run out.
  FPlayer->Stop();
  Label4.Tag = 0;
}

void TForm1::ClearQueueClick(TObject*) {
  while (PopupMenu1.Count() > 0)
    PopupMenu1.Items(0).Free();
}

void TForm1::Label1MouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
  // A right click opens the queue, as it does everywhere on the strip; other buttons drag.
  if (Button == TMouseButton::mbRight) {
    PopupMenu1.Popup(Label1.Left() + Left() + X, Label1.Top() + Top() + Y);
    return;
  }
  Label1.Tag = 1;
  FDragOriginX = X;
  FDragOriginY = Y;
  Label1.SetMouseCapture(true);
}

void TForm1::Label1MouseMove(TObject*, TShiftState, int X, int Y) {
  if (Label1.Tag != 1) return;
  SetPosition(Left() + X - FDragOriginX, Top() + Y - FDragOriginY);
}

void TForm1::Label1MouseUp(TObject*, TMouseButton, TShiftState, int, int) {
  Label1.Tag = 0;
  Label1.SetMouseCapture(false);
}

void TForm1::Label2Click(TObject*) {
  Application->Terminate();
}

void TForm1::Label3Click(TObject*) {
  SetWindowState(TWindowState::wsMinimized);
}

void TForm1::Label4MouseDown(TObject*, TMouseButton, TShiftState, int X, int Y) {
  PopupMenu1.Popup(Label4.Left() + Left() + X, Label4.Top() + Top() + Y);
}
