// SPDX-License-Identifier: MIT
// Helpers of the robustness suite: stream building, the watched decode, running Debian tools,
// descriptors and mappings.
#include "tests/robustness/Robustness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "decoder/MPEGPlayer.h"
#include "tests/support/CheckingSink.h"
#include "tests/support/Process.h"

namespace robust {

namespace {

// Generous enough for a sanitizer build on a slow machine; no file of the suite needs a second.
constexpr auto DecodeDeadline = std::chrono::seconds(120);

// DecodeFile and DecodeBytes share this and differ only in LoadInto, which fills the player on the
// worker thread. Capturing by reference works because this function does not return before the
// worker has finished.
template <typename Load> TOutcome Decode(const std::string& Name, bool KeepPCM, Load&& LoadInto) {
  auto Work = std::async(std::launch::async, [&] {
    TOutcome Out;
    TMPEGPlayer Player;
    TCheckingSink Sink;
    Sink.KeepPCM(KeepPCM);
    // The callback refers to Player, so Player is declared before Sink and is destroyed after it.
    Sink.ExpectFrameSamples([&Player] { return Player.FrameSamples(); });
    // Every decoded frame, the encoder's delay and padding included: what the suite counts.
    Player.SetGapless(false);
    // LoadInto runs after SetGapless(false), so a loader can still override that setting.
    // FrameFound is read before DecodeAll, so it survives an exception raised during the decode.
    try {
      LoadInto(Player);
      Out.FrameFound = Player.FrameFound();
      Player.DecodeAll(Sink);
    } catch (const std::exception& E) {
      Out.Error = E.what();
    }
    // Outside the try block, so a decode that raised still reports the frames and violations
    // gathered up to that point.
    Sink.Finish();
    Out.Frames = Sink.Frames();
    Out.Concealed = Player.ConcealedFrames();
    Out.Channels = Sink.Channels();
    Out.Drains = Sink.Drains();
    Out.Dropped = Sink.Dropped();
    Out.Violations = Sink.Report();
    if (KeepPCM) Out.PCM = Sink.PCM();
    return Out;
  });
  // The future of std::async joins its thread when destroyed, so returning or throwing here would
  // wait for the hung worker. _Exit runs no destructors and need not flush stdio, hence the fflush
  // before it.
  if (Work.wait_for(DecodeDeadline) != std::future_status::ready) {
    std::fprintf(stderr, "robustness: decoding %s did not end within %lld s: a hang\n",
                 Name.c_str(), static_cast<long long>(DecodeDeadline.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }
  return Work.get();
}

} // namespace

TBytes HeaderBytes(const TFrameKind& S) {
  // Layers 1, 2 and 3 become the codes 3, 2 and 1, and 4 becomes 0. The default TFrameKind gives
  // the bytes FF FD 80 04.
  const uint8_t LayerBits = static_cast<uint8_t>((4 - S.Layer) & 3);
  return {
      0xFF,
      static_cast<uint8_t>(0xF0 | (S.Version & 1) << 3 | LayerBits << 1 | (S.Protected ? 0 : 1)),
      static_cast<uint8_t>((S.BitrateIndex & 15) << 4 | (S.FrequencyIndex & 3) << 2 |
                           (S.Padding ? 2 : 0)),
      static_cast<uint8_t>((S.Mode & 3) << 6 | 0x04)};
}

int FrameBytes(const TFrameKind& Kind) {
  const TBytes H = HeaderBytes(Kind);
  // Each byte is widened before its shift, since 0xFF << 24 does not fit a signed int.
  return static_cast<int>(THeader::FrameLength(uint32_t{H[0]} << 24 | uint32_t{H[1]} << 16 |
                                               uint32_t{H[2]} << 8 | H[3]));
}

TBytes Frame(const TFrameKind& Kind, const TBytes& Body) {
  TBytes Bytes = HeaderBytes(Kind);
  const int Length = FrameBytes(Kind);
  // A kind without a length (0) still keeps its four header bytes.
  Bytes.resize(static_cast<size_t>(Length > 4 ? Length : 4), 0);
  // A Body longer than the frame is cut, so a following frame starts where the header says. With
  // Protected, its first two bytes stand where the CRC belongs; none is computed here.
  for (size_t i = 0; i < Body.size() && 4 + i < Bytes.size(); ++i)
    Bytes[4 + i] = Body[i];
  return Bytes;
}

TBytes Frames(const TFrameKind& Kind, int Count) {
  TBytes All;
  const TBytes One = Frame(Kind);
  for (int i = 0; i < Count; ++i)
    All.insert(All.end(), One.begin(), One.end());
  return All;
}

TBytes operator+(TBytes A, const TBytes& B) {
  // A is already a copy, so adding a value to itself works.
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

TBytes RandomBytes(size_t Count, uint32_t Seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes with every
  // library. The cast keeps the low eight bits of each draw.
  std::mt19937 Random(Seed);
  TBytes Bytes(Count);
  for (auto& B : Bytes)
    B = static_cast<uint8_t>(Random());
  return Bytes;
}

std::vector<int64_t> FrameEnds(const TBytes& Bytes) {
  TBitStream Stream(
      std::make_unique<TBytesStream>(Bytes.data(), static_cast<int64_t>(Bytes.size())));
  THeader Header;
  TCRC16* CRC = nullptr;
  std::vector<int64_t> Ends;
  // The position after each successful read is taken as that frame's end; the first failed read
  // ends the walk.
  while (Header.ReadHeader(Stream, CRC))
    Ends.push_back(Stream.Position());
  return Ends;
}

TOutcome DecodeFile(const std::filesystem::path& Path, const std::string& Name, bool KeepPCM) {
  return Decode(Name, KeepPCM, [&](TMPEGPlayer& Player) { Player.LoadFromFile(Path.string()); });
}

TOutcome DecodeBytes(const TBytes& Bytes, const std::string& Name, bool KeepPCM, bool Gapless) {
  return Decode(Name, KeepPCM, [&](TMPEGPlayer& Player) {
    // Replaces the false set by Decode, and does so before loading. Gapless defaults to true here,
    // whereas DecodeFile leaves it false.
    Player.SetGapless(Gapless);
    Player.LoadFromStream(
        std::make_unique<TBytesStream>(Bytes.data(), static_cast<int64_t>(Bytes.size())));
  });
}

int OpenFileDescriptors() {
  // The count includes the descriptor the iterator itself holds on the directory, so compare two
  // counts rather than rely on one.
  int Count = 0;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)Entry;
    ++Count;
  }
  return Count;
}

bool IsMapped(const std::filesystem::path& Path) {
  // The kernel lists resolved paths, so symbolic links and relative parts must go before
  // comparing.
  const std::string Wanted = std::filesystem::weakly_canonical(Path).string();
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  while (std::getline(Maps, Line)) {
    // The fields before the path hold no slash, so the first one starts it. The whole rest must
    // match: a longer path beginning with Wanted does not count.
    const auto At = Line.find('/');
    if (At != std::string::npos && Line.compare(At, std::string::npos, Wanted) == 0) return true;
  }
  return false;
}

bool MakeNoise(const std::filesystem::path& Wave, int Rate, int Channels, int Seconds,
               const std::string& Pad) {
  const std::string Length = std::to_string(Seconds);
  // The first synth makes the noise and the second mixes the sweep into it; -R keeps sox's random
  // numbers repeatable. Pad is passed for both ends: 2 seconds with Pad "1" make a 4 second file.
  return RunTool({"sox",
                  "-R",
                  "-n",
                  "-r",
                  std::to_string(Rate),
                  "-c",
                  std::to_string(Channels),
                  "-b",
                  "16",
                  Wave.string(),
                  "synth",
                  Length,
                  "pinknoise",
                  "synth",
                  Length,
                  "sine",
                  "mix",
                  "100-3000",
                  "vol",
                  "0.3",
                  "pad",
                  Pad,
                  Pad});
}

bool RunTool(const std::vector<std::string>& Args) {
  const auto R = testdata::RunProgram("/usr/bin/env", Args);
  // env exits with 127 when it cannot find the tool. That returns false without failing the test,
  // so a caller can tell a missing tool from a broken one by HasFailure.
  if (R.ExitStatus == 127) return false;
  EXPECT_EQ(R.ExitStatus, 0) << Args[0] << ": " << R.Err;
  return R.ExitStatus == 0;
}

} // namespace robust
