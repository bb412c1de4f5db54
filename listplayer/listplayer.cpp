// SPDX-License-Identifier: MIT
// listplayer: the program entry. Files named on the command line arrive as one drop, in the
// running instance when there is one; at the end the window frees every player before the
// shared sound device goes.
#include <cstdio>
#include <memory>

#include "listplayer/DSPlayer.h"
#include "listplayer/xmain.h"
#include "platform/ui/CommandLine.h"
#include "platform/ui/Instance.h"

int main(int argc, char** argv) {
  try {
    Application->Initialize("listplayer");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "listplayer: %s\n", E.what());
    return 1;
  }
  // A second start hands its files to the window already open and ends.
  const std::vector<std::string> Files = shell::CommandLineFiles(argc, argv);
  if (shell::HandToRunningInstance("listplayer", Files)) return 0;
  TDirectSoundOut::SetApplicationHandleSource([] { return Application->Handle(); });
  std::unique_ptr<TForm1> Form1;
  Application->CreateForm(
      Form1, [](const std::string& FileName) { return std::make_unique<TDSPlayer>(FileName); },
      [](const std::function<void()>& MakePlayers) {
        TDirectSoundOut::TGroup Group;
        MakePlayers();
      });
  Form1->Show();
  Form1->DropFiles(Files);
  shell::TInstanceServer Instance("listplayer");
  Instance.OnFiles = [&](std::vector<std::string> Handed) { Form1->OpenFiles(std::move(Handed)); };
  Application->Run();
  Form1.reset();
  TDirectSoundOut::ReleaseDirectSound();
  return 0;
}
