// SPDX-License-Identifier: MIT
// cadenzo play: plays files through the default sound device, one after the other into one
// TWaveOut as the mini player does, or all at once (--mix), each into its own TDirectSoundOut as
// the list player does. The status text stays up to date on one terminal line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoder/MPEGPlayer.h"
#include "listplayer/DirectSoundOut.h"
#include "miniplayer/WaveOut.h"
#include "platform/audio/DeviceError.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Ticks.h"
#include "tools/cadenzo/Commands.h"

namespace {

constexpr int ExitInterrupted = 130; // the shell's status for a program ended by Ctrl-C

volatile sig_atomic_t Interrupted = 0;
void OnInterrupt(int) {
  Interrupted = 1;
}

// Ctrl-C and termination only set a flag; the polling loop then stops everything in order.
class TInterruptGuard {
public:
  TInterruptGuard() {
    struct sigaction Action {};
    Action.sa_handler = OnInterrupt;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, &FOldInt);
    sigaction(SIGTERM, &Action, &FOldTerm);
    Interrupted = 0;
  }
  ~TInterruptGuard() {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
  }

private:
  struct sigaction FOldInt {
  }, FOldTerm{};
};

// The status line: rewritten in place on a terminal, one line per change otherwise.
class TStatusLine {
public:
  TStatusLine() : FTerminal(isatty(STDOUT_FILENO) == 1) {}
  ~TStatusLine() { End(); }
  void Show(const std::string& Text) {
    if (Text == FText) return;
    FText = Text;
    if (FTerminal)
      std::printf("\r%s\033[K", Text.c_str());
    else
      std::printf("%s\n", Text.c_str());
    std::fflush(stdout);
  }
  // Ends the line (a terminal's cursor sits after the text).
  void End() {
    if (FTerminal && !FText.empty()) std::printf("\n");
    std::fflush(stdout);
    FText.clear();
  }

private:
  bool FTerminal;
  std::string FText;
};

// The players' status text, its position held at the end once the time has run out.
std::string StatusText(TMPEGPlayer& Player) {
  return ::StatusText(StatusFormat(Player), std::min(Player.Position(), Player.Duration()));
}

constexpr uint32_t PollMs = 50; // as often as the players' windows look at them

// The players' message; for a device error ALSA's own reason after it, so that "no device" and
// "device busy" read differently.
std::string Described(const Exception& E) {
  const auto* Device = dynamic_cast<const EDeviceError*>(&E);
  return Device && !Device->Reason().empty() ? E.Message() + ": " + Device->Reason() : E.Message();
}

// Rethrows what ended Player's decoding thread, if anything did.
void RethrowThreadError(const TMPEGPlayer& Player) {
  if (const std::exception_ptr Error = Player.ThreadException()) std::rethrow_exception(Error);
}

// One file after the other through one player and one sink.
int PlaySequence(const std::vector<std::string>& Files, bool Gapless) {
  TStatusLine Status;
  TWaveOut Output;
  TMPEGPlayer Player;
  Player.SetGapless(Gapless);
  int Result = ExitOK;
  for (size_t I = 0; I < Files.size(); ++I) {
    const std::string& File = Files[I];
    const bool Last = I + 1 == Files.size();
    if (Interrupted) break;
    try {
      Player.LoadFromFile(File);
      if (!Player.FrameFound()) {
        ReportError("no MPEG audio frames in " + File);
        Result = ExitError;
        continue;
      }
      Player.Play(&Output);
      // The next file starts once this one is decoded to its end, while the sink still plays
      // it: it follows without a gap.
      while (!Interrupted && !Output.Finished() && Player.ThreadError().empty() &&
             !(Player.Ended() && !Last)) {
        Status.Show(StatusText(Player));
        Sleep(PollMs);
      }
      if (!Interrupted) Status.Show(StatusText(Player));
      Player.Stop();
      Status.End();
      RethrowThreadError(Player);
    } catch (const EDeviceError& E) {
      Player.Stop();
      Status.End();
      ReportError(Described(E));
      return ExitError; // without a device nothing else can play either
    } catch (const std::exception& E) {
      Player.Stop();
      Status.End();
      ReportError(E.what());
      Result = ExitError;
    }
  }
  return Interrupted ? ExitInterrupted : Result;
}

// A player with its own sink, as a row of the list player.
struct TMixedPlayer {
  std::string File;
  TDirectSoundOut Output;
  TMPEGPlayer Player;
  ~TMixedPlayer() { Player.Stop(); } // the thread ends before the sink goes
};

int PlayMixed(const std::vector<std::string>& Files, bool Gapless) {
  int Result = ExitOK;
  {
    TStatusLine Status;
    std::vector<std::unique_ptr<TMixedPlayer>> Players;
    for (const std::string& File : Files) {
      try {
        auto P = std::make_unique<TMixedPlayer>();
        P->File = File;
        P->Player.SetGapless(Gapless);
        P->Player.LoadFromFile(File);
        if (!P->Player.FrameFound()) {
          ReportError("no MPEG audio frames in " + File);
          Result = ExitError;
          continue;
        }
        P->Player.Play(&P->Output);
        Players.push_back(std::move(P));
      } catch (const EDeviceError& E) {
        ReportError(Described(E));
        Result = ExitError;
        break; // without a working device nothing can play
      } catch (const Exception& E) {
        ReportError(E.Message()); // a file that cannot be read is skipped
        Result = ExitError;
      }
    }
    while (!Interrupted && !Players.empty()) {
      std::string Line;
      for (size_t I = Players.size(); I-- > 0;) {
        TMixedPlayer& P = *Players[I];
        const bool Failed = P.Player.ThreadException() != nullptr;
        if (P.Output.Finished() || Failed) {
          if (Failed) {
            Status.End();
            try {
              RethrowThreadError(P.Player);
            } catch (const Exception& E) {
              ReportError(P.File + ": " + Described(E));
            } catch (const std::exception& E) {
              ReportError(P.File + ": " + E.what());
            }
            Result = ExitError;
          }
          Players.erase(Players.begin() + static_cast<long>(I));
        }
      }
      for (const auto& P : Players)
        Line += (Line.empty() ? "" : "  |  ") + StatusText(P->Player);
      if (!Line.empty()) Status.Show(Line);
      Sleep(PollMs);
    }
    // Each player may be waiting for its play cursor for a while: stop them all at once.
    std::vector<std::thread> Stoppers;
    for (const auto& P : Players)
      Stoppers.emplace_back([&P] { P->Player.Stop(); });
    for (std::thread& T : Stoppers)
      T.join();
  }
  TDirectSoundOut::ReleaseDirectSound();
  return Interrupted ? ExitInterrupted : Result;
}

int RunPlay(const std::vector<std::string>& Args) {
  bool Mix = false;
  bool Gapless = true;
  std::vector<std::string> Files;
  bool Options = true;
  for (const std::string& A : Args) {
    if (Options && A == "--") {
      Options = false;
    } else if (Options && (A == "--mix" || A == "-m")) {
      Mix = true;
    } else if (Options && A == "--no-gapless") {
      Gapless = false;
    } else if (Options && A.size() > 1 && A[0] == '-') {
      return UsageError(PlayCommand, "unknown option " + A);
    } else {
      Files.push_back(A);
    }
  }
  if (Files.empty()) return UsageError(PlayCommand, "no file to play");
  TInterruptGuard Guard;
  try {
    return Mix ? PlayMixed(Files, Gapless) : PlaySequence(Files, Gapless);
  } catch (const Exception& E) {
    ReportError(E.Message());
    return ExitError;
  }
}

} // namespace

const TCommand PlayCommand = {"play", PlaySummary, PlayUsage, RunPlay};
