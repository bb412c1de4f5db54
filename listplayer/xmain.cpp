// SPDX-License-Identifier: MIT
// listplayer's window: rows made from dropped files, refreshed and retired on every idle pass.
#include "listplayer/xmain.h"

#include "decoder/Player.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"
#include "platform/ui/MP3Files.h"

namespace {

const char* const IdleHint = "Drop MP3 files here";
constexpr uint32_t NoteMs = 10000; // how long the note on files left out of a drop stays

// A row that only says something for a while, in the place of a player.
class TNoteRow : public TRowPlayer {
public:
  explicit TNoteRow(std::string Text) : FText(std::move(Text)), FStart(GetTickCount()) {}
  std::string StatusText() override {
    return GetTickCount() - FStart < NoteMs ? FText : std::string();
  }

private:
  std::string FText;
  uint32_t FStart;
};

} // namespace

TForm1::TForm1(TPlayerFactory NewPlayer, TDropGroup DropGroup)
    : Bevel1(*this), PlayList(*this), FNewPlayer(std::move(NewPlayer)),
      FDropGroup(std::move(DropGroup)) {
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
  PlayList.SetHint(IdleHint);
  PlayList.OnMouseDown = [this](TObject* S, TMouseButton B, TShiftState Sh, int X, int Y) {
    PlayListMouseDown(S, B, Sh, X, Y);
  };

  auto Stop = std::make_unique<TMenuItem>();
  Stop->Caption = "Stop";
  Stop->OnClick = [this](TObject* Sender) { StopRowClick(Sender); };
  RowMenu.Add(std::move(Stop));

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
    DeleteRow(i);
}

void TForm1::WndProc(TMessage& Message) {
  if (Message.Msg == WM_DROPFILES)
    WMDropFiles(Message);
  else
    TForm::WndProc(Message);
}

void TForm1::WMDropFiles(TMessage& Message) {
  std::vector<std::string> Problems;
  std::vector<std::string> Files = shell::DroppedMP3Files(HDROP(Message.WParam), Problems);
  for (const std::string& Problem : Problems)
    Application->ShowException(Problem);
  // A folder of hundreds of files would start hundreds of streams at once.
  const size_t LeftOut = Files.size() > MaxFilesPerDrop ? Files.size() - MaxFilesPerDrop : 0;
  Files.resize(Files.size() - LeftOut);
  const auto MakePlayers = [&] {
    for (const std::string& Name : Files)
      // A file that cannot be played shows its error; the files after it are still added.
      Application->Guarded([&] {
        const int Row = PlayList.Add(Name, FNewPlayer(Name));
        PlayList.SetRowHint(Row, ExtractFileName(Name));
      });
  };
  if (FDropGroup)
    FDropGroup(MakePlayers);
  else
    MakePlayers();
  if (LeftOut > 0) {
    const std::string Note =
        Format("%d more %s left out", {int(LeftOut), LeftOut == 1 ? "file" : "files"});
    PlayList.Insert(0, Note, std::make_unique<TNoteRow>(Note));
  }
}

void TForm1::PlayListMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
  if (Button != TMouseButton::mbRight) return;
  const int Row = PlayList.ItemAtPos(X, Y);
  if (Row < 0) return;
  FMenuRow = PlayList.Objects(Row);
  RowMenu.Popup(PlayList.Left() + Left() + X, PlayList.Top() + Top() + Y);
}

void TForm1::StopRowClick(TObject*) {
  for (int i = PlayList.Count() - 1; i >= 0; --i)
    if (PlayList.Objects(i) == FMenuRow) DeleteRow(i);
  FMenuRow = nullptr;
}

void TForm1::DeleteRow(int Index) {
  if (PlayList.Objects(Index) == FMenuRow) FMenuRow = nullptr; // its menu stops nothing more
  PlayList.Delete(Index);
}

// The loop waits for the next message between passes, and while rows are shown for at most the
// refresh time.
void TForm1::ApplicationIdle(TObject*, bool& Done) {
  Done = true;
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
      DeleteRow(i);
    else if (PlayList.Strings(i) != T)
      PlayList.SetStrings(i, T);
  }
  Application->WakeAfter(PlayList.Count() > 0 ? StatusRefreshMs : 0);
}
