// SPDX-License-Identifier: MIT
// TProgress: a ticker thread that redraws the progress line five times a second.
#include "tools/cadenzo/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

// Keeps one line on standard error that tells how far the files have got. The ticker thread holds
// FLock except while it waits, and draws through DrawLocked, which takes its text from Line;
// Started draws the same way at once, while Finished leaves its change to the next draw. Message
// takes the same lock, so its text never mixes with a half-drawn line, and FDrawn tells whether a
// line must be cleared first.
uint64_t NowMicroseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Clock(uint64_t Microseconds) {
  const uint64_t S = Microseconds / 1000000;
  char Text[32];
  // 125 s gives "2:05" and 3725 s gives "1:02:05": minutes are padded only after an hour.
  if (S >= 3600)
    std::snprintf(
        Text, sizeof Text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(S / 3600),
        static_cast<unsigned long long>(S / 60 % 60), static_cast<unsigned long long>(S % 60));
  else
    std::snprintf(Text, sizeof Text, "%llu:%02llu", static_cast<unsigned long long>(S / 60),
                  static_cast<unsigned long long>(S % 60));
  return Text;
}

size_t TerminalColumns() {
  winsize Size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0) return Size.ws_col;
  return 80;
}

constexpr auto Period = std::chrono::milliseconds(200);

} // namespace

TProgress::TProgress(std::vector<std::string> Names, bool Shown)
    : FFiles(Names.size()), FShown(Shown), FStart(NowMicroseconds()) {
  for (size_t i = 0; i < Names.size(); ++i)
    FFiles[i].Name = std::move(Names[i]);
  if (!FShown) return;
  FTicker = std::thread([this] {
    std::unique_lock<std::mutex> Lock(FLock);
    while (!FStopping) {
      DrawLocked();
      FWake.wait_for(Lock, Period);
    }
  });
}

TProgress::~TProgress() {
  if (!FShown) return;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    // Set under the lock, so the ticker cannot miss it between its test and its wait, nor draw
    // again after the line is cleared.
    FStopping = true;
    if (FDrawn) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  FWake.notify_all();
  FTicker.join();
}

void TProgress::Started(size_t I) {
  FFiles[I].State = 1;
  if (!FShown) return;
  std::lock_guard<std::mutex> Lock(FLock); // shown at once, even when the file takes no time
  DrawLocked();
}

void TProgress::Finished(size_t I) {
  FFiles[I].State = 2;
}

void TProgress::Message(const std::string& Text) {
  std::lock_guard<std::mutex> Lock(FLock);
  if (FDrawn) std::fputs("\r\033[K", stderr);
  // The cursor moves on to a fresh line, which holds nothing to clear until the next draw.
  FDrawn = false;
  std::fprintf(stderr, "%s\n", Text.c_str());
  std::fflush(stderr);
}

// "NAME: 42%, 0:03, 57.1x realtime, 3 of 10 files": the first file still decoding, the time
// since the start, all audio decoded so far against that time, and the files finished.
std::string TProgress::Line() {
  const TFile* Current = nullptr;
  uint64_t Audio = 0;
  size_t Done = 0;
  for (const TFile& F : FFiles) {
    Audio += F.DoneMicroseconds;
    const int State = F.State;
    if (State == 2) ++Done;
    if (State == 1 && !Current) Current = &F;
  }
  if (!Current) return {};
  const uint64_t Elapsed = NowMicroseconds() - FStart;
  std::string Text = Current->Name;
  char Piece[96];
  if (const uint64_t Total = Current->TotalMicroseconds) {
    const uint64_t Percent = Current->DoneMicroseconds * 100 / Total;
    // Held at 99, since this file is still decoding even when its decoded time reaches the total.
    std::snprintf(Piece, sizeof Piece, ": %d%%,", static_cast<int>(Percent < 100 ? Percent : 99));
    Text += Piece;
  } else {
    Text += ':';
  }
  Text += ' ';
  Text += Clock(Elapsed);
  // The first tenth of a second shows no speed, which also keeps the divisor from being zero.
  if (Elapsed >= 100000) {
    std::snprintf(Piece, sizeof Piece, ", %.1fx realtime",
                  static_cast<double>(Audio) / static_cast<double>(Elapsed));
    Text += Piece;
  }
  if (FFiles.size() > 1) {
    std::snprintf(Piece, sizeof Piece, ", %zu of %zu files", Done, FFiles.size());
    Text += Piece;
  }
  return Text;
}

void TProgress::DrawLocked() {
  std::string Text = Line();
  if (Text.empty()) return;
  // One terminal line, so that the carriage return rewrites all of it.
  const size_t Columns = TerminalColumns();
  // The end is kept because the figures stand there. With 80 columns, 100 bytes lose their first
  // 24, and "..." makes 79, one short of the width, so the line does not wrap.
  if (Columns > 8 && Text.size() >= Columns) {
    Text.erase(0, Text.size() - (Columns - 4));
    Text.insert(0, "...");
  }
  std::fprintf(stderr, "\r%s\033[K", Text.c_str());
  std::fflush(stderr);
  FDrawn = true;
}
