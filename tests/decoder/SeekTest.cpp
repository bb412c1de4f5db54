// SPDX-License-Identifier: MIT
// TSeeker on encoders' files of every layer: from the landing frame on, the samples of every
// channel are those of a decode from the start; the landing frame is the one frame arithmetic
// names; past the end the stream ends; a pipe goes forward only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "decoder/BitStream.h"
#include "decoder/FrameDecoder.h"
#include "decoder/Header.h"
#include "decoder/MPEGPlayer.h"
#include "decoder/Seek.h"
#include "platform/rtl/Classes.h"
#include "tests/support/Encoders.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;

namespace {

// Keeps every frame's PCM, interleaved.
class TRecorder : public TOBuffer {
public:
  explicit TRecorder(int Channels = 1) : FChannels(Channels) {}
  void Configure(int Channels, int, uint8_t, int) override { FChannels = Channels; }
  void AppendSample(int Channel, int16_t Sample) override { FFrame[Channel].push_back(Sample); }
  void WriteBlock() override {
    const size_t N = std::max(FFrame[0].size(), FChannels == 2 ? FFrame[1].size() : 0);
    for (size_t i = 0; i < N; ++i)
      for (int c = 0; c < FChannels; ++c)
        Pcm.push_back(i < FFrame[c].size() ? FFrame[c][i] : 0);
    FFrame[0].clear();
    FFrame[1].clear();
  }
  void Clear() override {}
  void Stop() override {}
  std::vector<int16_t> Pcm;

private:
  int FChannels;
  std::vector<int16_t> FFrame[2];
};

// A memory stream that does not tell its size, as a pipe.
class TUnsized : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
  int64_t Size() const override { return 0; }
};

// The codec's frame loop over one stream, with a seeker.
struct TDecoding {
  explicit TDecoding(std::unique_ptr<TStream> Source) : Stream(std::move(Source)) {
    More = Header.ReadHeader(Stream, CRC);
  }
  int Channels() const { return Header.Mode == 3 ? 1 : 2; }
  // The PCM of up to Count frames (all when negative).
  std::vector<int16_t> Decode(int Count = -1) {
    TRecorder Sink(Channels());
    for (; More && Count != 0; --Count) {
      Frames.DecodeFrame(Stream, Header, CRC, 0, Sink);
      More = Header.ReadHeader(Stream, CRC);
    }
    return Sink.Pcm;
  }
  TSeeker::TLanding Seek(int64_t Sample) {
    const TSeeker::TLanding Landing = Seeker.Seek(Stream, Header, Frames, CRC, 0, More, Sample);
    if (Landing.Moved) More = Landing.More;
    return Landing;
  }
  TBitStream Stream;
  THeader Header;
  TFrameDecoder Frames;
  TSeeker Seeker;
  TCRC16* CRC = nullptr;
  bool More = false;
};

std::unique_ptr<TStream> Memory(const std::vector<uint8_t>& Bytes, bool Sized = true) {
  if (Sized)
    return std::make_unique<TBytesStream>(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  return std::make_unique<TUnsized>(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

struct TFile {
  const char* Name;
  const char* Encoder; // lame, twolame, or "" for a conformance stream repeated
  std::vector<std::string> Options;
  int SamplesPerFrame; // what the kind of stream has, for the expected landing
  int Channels;
};

void PrintTo(const TFile& F, std::ostream* Out) {
  *Out << F.Name;
}

const TFile Files[] = {
    {"lame_cbr", "lame", {"--quiet", "-b", "128"}, 1152, 2},
    {"lame_vbr_xing", "lame", {"--quiet", "-V", "2"}, 1152, 2},
    {"lame_vbr_untagged", "lame", {"--quiet", "-V", "2", "-t"}, 1152, 2},
    {"lame_mpeg2_24k", "lame", {"--quiet", "--resample", "24", "-b", "48"}, 576, 2},
    {"lame_mpeg2_16k_mono", "lame", {"--quiet", "--resample", "16", "-m", "m", "-b", "8"}, 576, 1},
    {"lame_32k_low_rate", "lame", {"--quiet", "--resample", "32", "-b", "32"}, 1152, 2},
    {"twolame_layer2", "twolame", {"--quiet", "-b", "192"}, 1152, 2},
    {"layer1", "", {"conformance/l1-fl1.bit"}, 384, 2},
};

// The stream's bytes: made by the encoder from 8 s of sox's signal, or a Layer I conformance
// stream eight times over (a longer stream whose frames chain). Empty when a tool is missing.
std::vector<uint8_t> MakeStream(const TFile& F, const testdata::TTempDir& Dir) {
  if (*F.Encoder == '\0') {
    const fs::path Vector = testdata::Vector(F.Options[0]);
    if (Vector.empty()) return {};
    const std::vector<uint8_t> Once = testdata::ReadFile(Vector);
    std::vector<uint8_t> Bytes;
    for (int i = 0; i < 8; ++i)
      Bytes.insert(Bytes.end(), Once.begin(), Once.end());
    return Bytes;
  }
  if (testdata::FindProgram(F.Encoder).empty() || testdata::FindProgram("sox").empty()) return {};
  const fs::path Wav = testdata::SoxSignal(Dir / "signal.wav", 8);
  return testdata::ReadFile(testdata::Encode(F.Encoder, F.Options, Wav, Dir / "stream"));
}

class Seeking : public testing::TestWithParam<TFile> {
protected:
  std::vector<uint8_t> Stream() { return MakeStream(GetParam(), Dir); }
  testdata::TTempDir Dir;
};

TEST_P(Seeking, LandsOnTheFrameAndDecodesAsFromTheStart) {
  const TFile& F = GetParam();
  const std::vector<uint8_t> Bytes = Stream();
  if (Bytes.empty()) GTEST_SKIP() << F.Name << ": the encoder or the vector is missing";
  const std::vector<int16_t> Full = TDecoding(Memory(Bytes)).Decode();
  const int64_t Spf = F.SamplesPerFrame, Ch = F.Channels;
  ASSERT_EQ(Full.size() % (Spf * Ch), 0u);
  const int64_t Frames = static_cast<int64_t>(Full.size()) / (Spf * Ch);
  ASSERT_GT(Frames, 200);

  // One seeker for all, backward and forward, so that its index is reused.
  TDecoding D(Memory(Bytes));
  ASSERT_EQ(D.Channels(), Ch);
  const int64_t Targets[] = {Frames / 2 * Spf + 123, // within a frame
                             0,
                             100 * Spf, // a frame's first sample
                             100 * Spf - 1,
                             (Frames - 1) * Spf, // the last frame
                             Frames * Spf - 1,
                             7,
                             Frames * Spf + 5000, // past the end
                             Frames / 3 * Spf};
  for (const int64_t Target : Targets) {
    SCOPED_TRACE("seek to " + std::to_string(Target));
    const TSeeker::TLanding L = D.Seek(Target);
    ASSERT_TRUE(L.Moved);
    if (Target >= Frames * Spf) {
      EXPECT_FALSE(L.More);
      EXPECT_EQ(L.Sample, Frames * Spf);
      EXPECT_TRUE(D.Decode().empty());
      continue;
    }
    ASSERT_TRUE(L.More);
    EXPECT_EQ(L.Sample, Target / Spf * Spf);
    const std::vector<int16_t> Got = D.Decode(40);
    const size_t From = static_cast<size_t>(L.Sample * Ch);
    const size_t Want = std::min<size_t>(static_cast<size_t>(40 * Spf * Ch), Full.size() - From);
    ASSERT_EQ(Got.size(), Want);
    EXPECT_TRUE(std::equal(Got.begin(), Got.end(), Full.begin() + static_cast<long>(From)));
  }
}

// A stream that cannot seek is read forward, decoding, to the frame; a sample behind the frame
// loaded is refused and nothing moves.
TEST_P(Seeking, APipeGoesForwardOnly) {
  const TFile& F = GetParam();
  const std::vector<uint8_t> Bytes = Stream();
  if (Bytes.empty()) GTEST_SKIP() << F.Name << ": the encoder or the vector is missing";
  const std::vector<int16_t> Full = TDecoding(Memory(Bytes)).Decode();
  const int64_t Spf = F.SamplesPerFrame, Ch = F.Channels;
  const int64_t Frames = static_cast<int64_t>(Full.size()) / (Spf * Ch);

  TDecoding D(Memory(Bytes, false));
  TSeeker::TLanding L = D.Seek(50 * Spf + 9);
  ASSERT_TRUE(L.Moved);
  EXPECT_EQ(L.Sample, 50 * Spf);
  std::vector<int16_t> Got = D.Decode(10);
  EXPECT_TRUE(std::equal(Got.begin(), Got.end(), Full.begin() + 50 * Spf * Ch));
  L = D.Seek(20 * Spf);
  EXPECT_FALSE(L.Moved);
  EXPECT_EQ(L.Sample, 60 * Spf);
  Got = D.Decode(1);
  EXPECT_TRUE(std::equal(Got.begin(), Got.end(), Full.begin() + 60 * Spf * Ch));
  L = D.Seek(Frames * Spf + 1);
  EXPECT_TRUE(L.Moved);
  EXPECT_FALSE(L.More);
  EXPECT_EQ(L.Sample, Frames * Spf);
}

// The player's seek: DecodeAll goes on from the landing frame, as a decode from the start; past
// the end it gives nothing; a pipe refuses to go back.
TEST(SeekingPlayer, DecodesOnFromTheLandingFrame) {
  const TFile& F = Files[1]; // lame's VBR file with its Xing tag
  testdata::TTempDir Dir;
  const std::vector<uint8_t> Bytes = MakeStream(F, Dir);
  if (Bytes.empty()) GTEST_SKIP() << F.Name << ": the encoder is missing";
  const std::vector<int16_t> Full = TDecoding(Memory(Bytes)).Decode();
  const int64_t Spf = F.SamplesPerFrame;
  const int64_t Total = static_cast<int64_t>(Full.size()) / 2;

  TMPEGPlayer Player;
  Player.SetGapless(false); // frame positions of the whole decode; cut streams: TrimmingSinkTest
  Player.LoadFromStream(Memory(Bytes));
  EXPECT_EQ(Player.Seek(100 * Spf + 5), 100 * Spf);
  TRecorder Tail;
  Player.DecodeAll(Tail);
  ASSERT_EQ(Tail.Pcm.size(), Full.size() - static_cast<size_t>(200 * Spf));
  EXPECT_TRUE(std::equal(Tail.Pcm.begin(), Tail.Pcm.end(), Full.begin() + 200 * Spf));
  // Once at the end, back to the start.
  EXPECT_EQ(Player.Seek(0), 0);
  TRecorder Whole;
  Player.DecodeAll(Whole);
  EXPECT_EQ(Whole.Pcm, Full);
  EXPECT_EQ(Player.Seek(Total + 1), Total);
  TRecorder None;
  Player.DecodeAll(None);
  EXPECT_TRUE(None.Pcm.empty());

  Player.LoadFromStream(Memory(Bytes, false));
  EXPECT_EQ(Player.Seek(10 * Spf), 10 * Spf);
  EXPECT_EQ(Player.Seek(5 * Spf), -1);
  TRecorder Piped;
  Player.DecodeAll(Piped);
  EXPECT_TRUE(std::equal(Piped.Pcm.begin(), Piped.Pcm.end(), Full.begin() + 20 * Spf));
  EXPECT_EQ(Piped.Pcm.size(), Full.size() - static_cast<size_t>(20 * Spf));
}

// Seeks in a stereo stream of 1152-sample frames whose every frame gives its samples: each
// lands on the frame that holds its target and goes on with the whole decode's samples Full.
void ExpectSeeksLandOnFrames(const std::vector<uint8_t>& Bytes, const std::vector<int16_t>& Full,
                             std::initializer_list<int64_t> Targets) {
  for (const int64_t Target : Targets) {
    SCOPED_TRACE("seek to " + std::to_string(Target));
    TMPEGPlayer Player;
    Player.SetGapless(false);
    Player.LoadFromStream(Memory(Bytes));
    const int64_t Landed = Player.Seek(Target);
    EXPECT_EQ(Landed, Target / 1152 * 1152);
    TRecorder Tail(2);
    Player.DecodeAll(Tail);
    ASSERT_EQ(Tail.Pcm.size(), Full.size() - static_cast<size_t>(Landed * 2));
    EXPECT_TRUE(std::equal(Tail.Pcm.begin(), Tail.Pcm.end(), Full.begin() + Landed * 2));
  }
}

// Streams whose frames do not all start where a single file's do: two files joined with their
// ID3v2 tags (the second's tag lies between frames), and a file cut mid-stream, whose first
// frames' main data lay in the bytes cut off (a decode skips them). A seek lands on the frame
// that holds the sample of the whole decode's output and goes on with that decode's samples, in
// every channel.
TEST(SeekingPlayer, LandsInJoinedAndCutStreamsAsTheWholeDecodeHasIt) {
  testdata::TTempDir Dir;
  if (testdata::FindProgram("lame").empty() || testdata::FindProgram("sox").empty())
    GTEST_SKIP() << "lame or sox is missing";
  const fs::path Wav = testdata::SoxSignal(Dir / "signal.wav", 6);
  const auto Tagged = [&](const std::string& Name, std::vector<std::string> Options) {
    Options.insert(Options.end(), {"--quiet", "--add-id3v2", "--tt", Name});
    return testdata::ReadFile(testdata::Encode("lame", Options, Wav, Dir / Name));
  };
  const std::vector<uint8_t> A = Tagged("a", {"-b", "128"}), B = Tagged("b", {"-V", "4"});
  ASSERT_FALSE(A.empty());
  ASSERT_EQ(std::string(B.begin(), B.begin() + 3), "ID3");
  std::vector<uint8_t> Joined = A;
  Joined.insert(Joined.end(), B.begin(), B.end());
  // From the 100th frame header of the CBR file on: 128 kbit/s frames of 417 or 418 bytes.
  const int64_t Audio = static_cast<int64_t>(A.size()) - 100 * 418;
  std::vector<uint8_t> Cut;
  for (size_t i = static_cast<size_t>(Audio); i + 1 < A.size(); ++i)
    if (A[i] == 0xFF && (A[i + 1] & 0xE0) == 0xE0 && A[i - 1] != 0xFF) {
      Cut.assign(A.begin() + static_cast<long>(i), A.end());
      break;
    }
  ASSERT_FALSE(Cut.empty());

  for (const auto* Bytes : {&Joined, &Cut}) {
    SCOPED_TRACE(Bytes == &Joined ? "joined" : "cut");
    TMPEGPlayer Whole;
    Whole.SetGapless(false);
    Whole.LoadFromStream(Memory(*Bytes));
    TRecorder Full;
    Whole.DecodeAll(Full);
    const int64_t Total = static_cast<int64_t>(Full.Pcm.size()) / 2;
    ASSERT_EQ(Total % 1152, 0);
    if (Bytes == &Cut) {
      const int64_t Frames = Whole.MaxNumberOfFrames();
      EXPECT_LT(Total, Frames * 1152); // the frames without their main data give nothing
    }
    ExpectSeeksLandOnFrames(*Bytes, Full.Pcm,
                            {Total / 2 + 77, Total - 1000, int64_t{1152 * 3 + 1}, Total * 3 / 4});
  }
}

// A free-format part between fixed-rate ones (Layer II, 44.1 kHz: stereo, mono in free format,
// stereo): its last frame has no header of its kind after it, so only the part's own length says
// where it ends. Seeks that decode from a frame of that part land on the frame the test's
// arithmetic names and go on with the whole decode's samples.
TEST(SeekingPlayer, LandsBehindAFreeFormatPart) {
  testdata::TTempDir Dir;
  if (testdata::FindProgram("twolame").empty() || testdata::FindProgram("sox").empty())
    GTEST_SKIP() << "twolame or sox is missing";
  const fs::path Wav = testdata::SoxSignal(Dir / "signal.wav", 1);
  const std::vector<uint8_t> Fixed = testdata::ReadFile(
      testdata::Encode("twolame", {"--quiet", "-b", "192"}, Wav, Dir / "fixed.mp2"));
  const std::vector<uint8_t> Free = testdata::ReadFile(testdata::Encode(
      "twolame", {"--quiet", "--freeformat", "-b", "100", "-m", "m"}, Wav, Dir / "free.mp2"));
  ASSERT_FALSE(Fixed.empty());
  ASSERT_FALSE(Free.empty());
  const auto FramesOf = [](const std::vector<uint8_t>& Bytes) {
    TMPEGPlayer Player;
    Player.LoadFromStream(Memory(Bytes));
    TRecorder Pcm;
    Player.DecodeAll(Pcm);
    return static_cast<int64_t>(Pcm.Pcm.size()) / 1152 / Player.OutputChannels();
  };
  const int64_t FixedFrames = FramesOf(Fixed), FreeFrames = FramesOf(Free);
  ASSERT_GT(FreeFrames, 4);
  std::vector<uint8_t> Joined = Fixed;
  Joined.insert(Joined.end(), Free.begin(), Free.end());
  Joined.insert(Joined.end(), Fixed.begin(), Fixed.end());

  TMPEGPlayer Whole;
  Whole.LoadFromStream(Memory(Joined));
  TRecorder Full(2);
  Whole.DecodeAll(Full);
  ASSERT_EQ(static_cast<int64_t>(Full.Pcm.size()), (2 * FixedFrames + FreeFrames) * 1152 * 2);
  const int64_t FreeEnd = (FixedFrames + FreeFrames) * 1152;
  ExpectSeeksLandOnFrames(
      Joined, Full.Pcm,
      {FreeEnd + 1152 + 7, FreeEnd + 2 * 1152, FreeEnd - 1, FreeEnd - 1152 * 3 + 9});
}

INSTANTIATE_TEST_SUITE_P(Files, Seeking, testing::ValuesIn(Files),
                         [](const testing::TestParamInfo<TFile>& I) { return I.param.Name; });

} // namespace
