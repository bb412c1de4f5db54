// SPDX-License-Identifier: MIT
// miniplayer: the program entry. Files named on the command line arrive as one drop, in the
// running instance when there is one.
#include <cstdio>
#include <memory>

#include "decoder/MPEGPlayer.h"
#include "miniplayer/WaveOut.h"
#include "miniplayer/main.h"
#include "platform/ui/CommandLine.h"
#include "platform/ui/Instance.h"

int main(int argc, char** argv) {
  try {
    Application->Initialize("miniplayer");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "miniplayer: %s\n", E.what());
    return 1;
  }
  // A second start hands its files to the window already open and ends.
  const std::vector<std::string> Files = shell::CommandLineFiles(argc, argv);
  if (shell::HandToRunningInstance("miniplayer", Files)) return 0;
  std::unique_ptr<TForm1> Form1;
  Application->CreateForm(Form1, TForm1::TParts{[] { return std::make_unique<TMPEGPlayer>(); },
                                                [] { return std::make_unique<TWaveOut>(); }});
  Form1->Show();
  Form1->DropFiles(Files);
  shell::TInstanceServer Instance("miniplayer");
  Instance.OnFiles = [&](std::vector<std::string> Handed) { Form1->OpenFiles(std::move(Handed)); };
  Application->Run();
  return 0;
}
