// SPDX-License-Identifier: MIT
// miniplayer: the program entry. Files named on the command line arrive as one drop.
#include <cstdio>
#include <memory>

#include "decoder/MPEGPlayer.h"
#include "miniplayer/WaveOut.h"
#include "miniplayer/main.h"
#include "platform/ui/CommandLine.h"

int main(int argc, char** argv) {
  try {
    Application->Initialize("miniplayer");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "miniplayer: %s\n", E.what());
    return 1;
  }
  std::unique_ptr<TForm1> Form1;
  Application->CreateForm(Form1, TForm1::TParts{[] { return std::make_unique<TMPEGPlayer>(); },
                                                [] { return std::make_unique<TWaveOut>(); }});
  Form1->Show();
  Form1->DropFiles(shell::CommandLineFiles(argc, argv));
  Application->Run();
  return 0;
}
