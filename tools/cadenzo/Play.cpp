// SPDX-License-Identifier: MIT
// cadenzo play: plays files through the default sound device, one after the other into one
// TWaveOut as the mini player does, or all at once (--mix), each into its own TDirectSoundOut as
// the list player does. The status text stays up to date on one terminal line; on a terminal,
// keys pause, seek, skip and quit.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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
#include "tools/cadenzo/Keys.h"

namespace {

// The signal that ended playing (its number), or 0.
volatile sig_atomic_t Interrupted = 0;
void OnInterrupt(int Signal) {
  Interrupted = Signal;
}

// Ctrl-C, termination and a hang-up only set a flag; the polling loop then stops everything in
// order (and gives the terminal its settings back), and the tool exits with 128 + the signal.
class TInterruptGuard {
public:
  TInterruptGuard() {
    struct sigaction Action {};
    Action.sa_handler = OnInterrupt;
    sigemptyset(&Action.sa_mask);
    for (size_t i = 0; i < std::size(Signals); ++i)
      sigaction(Signals[i], &Action, &FOld[i]);
    Interrupted = 0;
  }
  ~TInterruptGuard() {
    for (size_t i = 0; i < std::size(Signals); ++i)
      sigaction(Signals[i], &FOld[i], nullptr);
  }

private:
  static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction FOld[std::size(Signals)]{};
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

constexpr int64_t SeekStepMs = 10000; // what the arrow keys move

// A player and its sink as space and the arrows move them.
struct TDeck {
  TMPEGPlayer& Player;
  TInterleavedSink& Output;
  int64_t HeldMs = 0; // where it holds while paused

  // Stops the thread and drops what the sink held; where the file is, in milliseconds: what has
  // been heard.
  int64_t Halt() {
    const uint32_t Ms = Player.PositionMS(), Before = GetTickCount();
    Player.Stop();
    Output.Clear();
    return int64_t{Ms} + (GetTickCount() - Before);
  }
  // Moves to Ms (at least 0); where it landed, in milliseconds.
  int64_t MoveTo(int64_t Ms) {
    const int Rate = Player.Frequency();
    return Player.Seek(TimeToSamples(std::max<int64_t>(Ms, 0) * 1000, Rate)) * 1000 / Rate;
  }
  std::string Text(bool Paused) {
    return Paused ? ::StatusText(StatusFormat(Player),
                                 std::min<int64_t>(HeldMs / 1000, Player.Duration()))
                  : StatusText(Player);
  }
};

// Runs Action on every deck at once: stopping a sink waits for its play cursor.
template <typename TAction> void AtOnce(const std::vector<TDeck*>& Decks, TAction Action) {
  if (Decks.size() == 1) return Action(*Decks[0]);
  std::vector<std::thread> Threads;
  for (TDeck* D : Decks)
    Threads.emplace_back([D, &Action] { Action(*D); });
  for (std::thread& T : Threads)
    T.join();
}

// Space pauses all Decks (each holds where it was heard) or plays them on from there; the arrows
// move each by 10 s from where it is heard or held, and those playing play on from there.
void MoveDecks(TTerminalKeys::TKey Key, bool& Paused, const std::vector<TDeck*>& Decks) {
  const auto HaltAll = [&] { AtOnce(Decks, [](TDeck& D) { D.HeldMs = D.Halt(); }); };
  const auto PlayAll = [&] {
    for (TDeck* D : Decks)
      D->Player.Play(&D->Output);
  };
  switch (Key) {
  case TTerminalKeys::TKey::Pause:
    if (Paused) {
      for (TDeck* D : Decks)
        D->MoveTo(D->HeldMs);
      PlayAll();
    } else {
      HaltAll();
    }
    Paused = !Paused;
    break;
  case TTerminalKeys::TKey::Back:
  case TTerminalKeys::TKey::Forward: {
    const int64_t Step = Key == TTerminalKeys::TKey::Back ? -SeekStepMs : SeekStepMs;
    if (!Paused) HaltAll();
    for (TDeck* D : Decks)
      D->HeldMs = D->MoveTo(D->HeldMs + Step);
    if (!Paused) PlayAll();
    break;
  }
  default:
    break;
  }
}

// One file after the other through one player and one sink, each from Start (microseconds).
int PlaySequence(const std::vector<std::string>& Files, bool Gapless, int64_t Start) {
  TStatusLine Status;
  TTerminalKeys Keys;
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
        ReportError("no MPEG audio in " + File);
        Result = ExitError;
        continue;
      }
      TDeck Deck{Player, Output};
      if (Start > 0) Player.Seek(TimeToSamples(Start, Player.Frequency()));
      Player.Play(&Output);
      bool Paused = false, Skip = false;
      // The next file starts once this one is decoded to its end, while the sink still plays
      // it: it follows without a gap.
      while (!Interrupted && !Skip && (Paused || !Output.Finished()) &&
             Player.ThreadError().empty() && !(Player.Ended() && !Last)) {
        const TTerminalKeys::TKey Key = Keys.Read();
        if (Key == TTerminalKeys::TKey::Quit) Interrupted = SIGINT;
        if (Key == TTerminalKeys::TKey::Next) Skip = true;
        MoveDecks(Key, Paused, {&Deck});
        Status.Show(Deck.Text(Paused) + (Paused ? " [paused]" : ""));
        Sleep(PollMs);
      }
      if (!Interrupted && !Skip) Status.Show(StatusText(Player));
      Player.Stop();
      if (Skip) Output.Clear();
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
  return Interrupted ? 128 + Interrupted : Result;
}

// A player with its own sink, as a row of the list player.
struct TMixedPlayer {
  std::string File;
  TDirectSoundOut Output;
  TMPEGPlayer Player;
  TDeck Deck{Player, Output};
  ~TMixedPlayer() { Player.Stop(); } // the thread ends before the sink goes
};

// Every file at once, each from Start (microseconds). Space and the arrows move all of them
// together; n does nothing, as no file follows another.
int PlayMixed(const std::vector<std::string>& Files, bool Gapless, int64_t Start) {
  int Result = ExitOK;
  {
    TStatusLine Status;
    TTerminalKeys Keys;
    std::vector<std::unique_ptr<TMixedPlayer>> Players;
    for (const std::string& File : Files) {
      try {
        auto P = std::make_unique<TMixedPlayer>();
        P->File = File;
        P->Player.SetGapless(Gapless);
        P->Player.LoadFromFile(File);
        if (!P->Player.FrameFound()) {
          ReportError("no MPEG audio in " + File);
          Result = ExitError;
          continue;
        }
        if (Start > 0) P->Player.Seek(TimeToSamples(Start, P->Player.Frequency()));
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
    const auto Decks = [&] {
      std::vector<TDeck*> All;
      for (const auto& P : Players)
        All.push_back(&P->Deck);
      return All;
    };
    bool Paused = false;
    while (!Interrupted && !Players.empty()) {
      const TTerminalKeys::TKey Key = Keys.Read();
      if (Key == TTerminalKeys::TKey::Quit) {
        Interrupted = SIGINT;
        break;
      }
      MoveDecks(Key, Paused, Decks());
      std::string Line;
      for (size_t I = Players.size(); I-- > 0;) {
        TMixedPlayer& P = *Players[I];
        const bool Failed = P.Player.ThreadException() != nullptr;
        if ((P.Output.Finished() && !Paused) || Failed) {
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
        Line += (Line.empty() ? "" : "  |  ") + P->Deck.Text(Paused);
      if (!Line.empty()) Status.Show(Line + (Paused ? " [paused]" : ""));
      Sleep(PollMs);
    }
    AtOnce(Decks(), [](TDeck& D) { D.Player.Stop(); });
  }
  TDirectSoundOut::ReleaseDirectSound();
  return Interrupted ? 128 + Interrupted : Result;
}

int RunPlay(const std::vector<std::string>& Args) {
  static const option Long[] = {{"mix", no_argument, nullptr, 'm'},
                                {"no-gapless", no_argument, nullptr, 'G'},
                                {"start", required_argument, nullptr, 'S'},
                                {nullptr, 0, nullptr, 0}};
  bool Mix = false;
  bool Gapless = true;
  int64_t Start = 0;
  std::vector<std::string> Files;
  const std::string Usage =
      ParseOptions(Args, "m", Long, Files, [&](int Option, const char* Value) -> std::string {
        if (Option == 'm') Mix = true;
        if (Option == 'G') Gapless = false;
        if (Option == 'S') return ParseTime("--start", Value, Start);
        return {};
      });
  if (!Usage.empty()) return UsageError(PlayCommand, Usage);
  if (Files.empty()) return UsageError(PlayCommand, "no file to play");
  TInterruptGuard Guard;
  try {
    return Mix ? PlayMixed(Files, Gapless, Start) : PlaySequence(Files, Gapless, Start);
  } catch (const Exception& E) {
    ReportError(E.Message());
    return ExitError;
  }
}

} // namespace

const TCommand PlayCommand = {"play", PlaySummary, PlayUsage, RunPlay};
