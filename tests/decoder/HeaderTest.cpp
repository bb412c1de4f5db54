// SPDX-License-Identifier: MIT
// THeader and TCRC16: decoded fields and sizes, sync handling, CRC, estimates and VBR tags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "decoder/Header.h"
#include "tests/support/TestData.h"

namespace {

std::vector<uint8_t> Frame(uint32_t Header, size_t Bytes, uint8_t Fill = 0) {
  std::vector<uint8_t> F(Bytes, Fill);
  for (int i = 0; i < 4; ++i)
    F[i] = static_cast<uint8_t>(Header >> (24 - 8 * i));
  return F;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& F, int Times) {
  std::vector<uint8_t> Out;
  for (int i = 0; i < Times; ++i)
    Out.insert(Out.end(), F.begin(), F.end());
  return Out;
}

struct TLoaded {
  explicit TLoaded(const std::vector<uint8_t>& Bytes)
      : Stream(std::make_unique<TBytesStream>(Bytes.data(), Bytes.size())) {}
  TBitStream Stream;
  THeader Header;
  TCRC16* CRC = nullptr;
  bool Read() { return Header.ReadHeader(Stream, CRC); }
};

} // namespace

TEST(CRC16, CheckValues) {
  TCRC16 C;
  for (const char* P = "123456789"; *P; ++P)
    C.AddBits(static_cast<uint8_t>(*P), 8);
  EXPECT_EQ(C.Checksum(), 0xAEE7);
  EXPECT_EQ(C.Checksum(), 0xFFFF);
  C.AddBits(0x44C0, 16);
  EXPECT_EQ(C.Checksum(), 0x9A88);
}

TEST(Header, DecodedFieldsAndSizes) {
  struct Case {
    uint32_t Word;
    int Layer, Version, Mode, Subbands, Bound, FrameSize, Slots, BitRate, Frequency;
  } Cases[] = {
      {0xFFFB9064, 3, 1, 1, 27, 12, 413, 381, 128000, 44100}, // joint stereo, mode ext 2
      {0xFFFB9264, 3, 1, 1, 27, 12, 414, 382, 128000, 44100}, // padded
      {0xFFFC44C0, 2, 1, 3, 27, 0, 188, 0, 64000, 48000},     // protected, single channel
      {0xFFFD4000, 2, 1, 0, 8, 0, 204, 0, 64000, 44100},      // stereo 64k: 8 subbands
      {0xFFFD4800, 2, 1, 0, 12, 0, 284, 0, 64000, 32000},     // ... at 32 kHz: 12
      {0xFFFDA000, 2, 1, 0, 30, 0, 622, 0, 192000, 44100},
      {0xFFFDA400, 2, 1, 0, 27, 0, 572, 0, 192000, 48000},
      {0xFFFFC000, 1, 1, 0, 32, 0, 412, 0, 384000, 44100},
      {0xFFFFC200, 1, 1, 0, 32, 0, 416, 0, 384000, 44100},  // padded Layer I
      {0xFFF38000, 3, 0, 0, 27, 0, 204, 187, 64000, 22050}, // MPEG-2, 22.05 kHz
      {0xFFF5C400, 2, 0, 0, 30, 0, 764, 0, 128000, 24000},  // MPEG-2 Layer II: 1152 samples
      {0xFFF51840, 2, 0, 1, 30, 4, 68, 0, 8000, 16000},     // ... 8 kbit/s joint: 30 too
  };
  for (const Case& C : Cases) {
    TLoaded L(Frame(C.Word, 4 + static_cast<size_t>(C.FrameSize))); // a stream of one frame
    ASSERT_TRUE(L.Read()) << std::hex << C.Word;
    const THeader& H = L.Header;
    EXPECT_EQ(H.Layer, C.Layer) << std::hex << C.Word;
    EXPECT_EQ(H.Version, C.Version) << std::hex << C.Word;
    EXPECT_EQ(H.Mode, C.Mode) << std::hex << C.Word;
    EXPECT_EQ(H.NumberOfSubbands, static_cast<uint32_t>(C.Subbands)) << std::hex << C.Word;
    EXPECT_EQ(H.IntensityStereoBound, static_cast<uint32_t>(C.Bound)) << std::hex << C.Word;
    EXPECT_EQ(H.FrameSize, C.FrameSize) << std::hex << C.Word;
    EXPECT_EQ(H.Slots, C.Slots) << std::hex << C.Word;
    EXPECT_EQ(H.BitRate(), C.BitRate) << std::hex << C.Word;
    EXPECT_EQ(H.Frequency(), C.Frequency) << std::hex << C.Word;
    EXPECT_EQ(L.CRC == nullptr, H.ProtectionBit == 1) << std::hex << C.Word;
  }
}

TEST(Header, ProtectedFrameStartsTheCRCWithTheHeaderBits) {
  auto F = Frame(0xFFFC44C0, 192);
  F[4] = 0x9A;
  F[5] = 0x88; // the CRC of 0x44C0 alone
  TLoaded L(F);
  ASSERT_TRUE(L.Read());
  ASSERT_NE(L.CRC, nullptr);
  EXPECT_EQ(L.Header.FrameChecksum, 0x9A88u);
  EXPECT_TRUE(L.Header.ChecksumOK());
  L.CRC->AddBits(0x44C0, 16);
  EXPECT_TRUE(L.Header.ChecksumOK()); // the register restarted after the first check
  L.CRC->AddBits(0x44C1, 16);
  EXPECT_FALSE(L.Header.ChecksumOK());
}

TEST(Header, SyncRulesAndDamagedHeaders) {
  // A reserved frequency is no header; the search goes on to the real frame.
  auto Bytes = Frame(0xFFFB9C64, 8);
  auto Good = Repeat(Frame(0xFFFB9064, 417), 2);
  Bytes.insert(Bytes.end(), Good.begin(), Good.end());
  TLoaded L(Bytes);
  ASSERT_TRUE(L.Read());
  EXPECT_EQ(L.Header.Frequency(), 44100);
  EXPECT_EQ(L.Stream.Position(), 8 + 417);

  // The reserved layer code is no header; the search goes on to the real frame.
  auto Reserved = Frame(0xFFF99064, 6);
  Reserved.insert(Reserved.end(), Good.begin(), Good.end());
  TLoaded R(Reserved);
  ASSERT_TRUE(R.Read());
  EXPECT_EQ(R.Header.Layer, 3);
  EXPECT_EQ(R.Stream.CurrentFrame(), 0);

  // A free-format header alone is no frame, and the estimates do not fault.
  for (uint32_t Word : {0xFFFB0064u, 0xFFFF0200u}) {
    TLoaded F(Frame(Word, 2000));
    EXPECT_FALSE(F.Read()) << std::hex << Word;
    EXPECT_EQ(F.Header.MaxNumberOfFrames(F.Stream), 0u);
  }
}

TEST(Header, ForbiddenBitRateIsNoHeaderAndLaterFreeFormatIsSkipped) {
  auto Bytes = Frame(0xFFFBF064, 6); // index 15: the search goes on
  auto Good = Frame(0xFFFB9064, 417, 0x22);
  // After junk, a stream starts with five frames in a row.
  for (int i = 0; i < 6; ++i)
    Bytes.insert(Bytes.end(), Good.begin(), Good.end());
  auto Free = Frame(0xFFFB0064, 6); // index 0 after the first frame: damage
  Bytes.insert(Bytes.end(), Free.begin(), Free.end());
  Bytes.insert(Bytes.end(), Good.begin(), Good.end());
  TLoaded L(Bytes);
  ASSERT_TRUE(L.Read());
  EXPECT_EQ(L.Stream.CurrentFrame(), 0);
  for (int i = 1; i < 6; ++i)
    ASSERT_TRUE(L.Read());
  ASSERT_TRUE(L.Read());
  EXPECT_EQ(L.Stream.CurrentFrame(), 6);
  EXPECT_EQ(L.Stream.GetBits(8), 0x22u);
  EXPECT_FALSE(L.Read());
}

TEST(Header, EstimatesCountAudioBytesOnly) {
  // 4,000,000 bytes of 128 kbit/s 44.1 kHz: 9592 frames of 417 bytes.
  std::vector<uint8_t> Bytes(4000000, 0);
  auto F = Repeat(Frame(0xFFFB9064, 417), 3); // a stream starts with three frames in a row
  std::copy(F.begin(), F.end(), Bytes.begin());
  TLoaded L(Bytes);
  ASSERT_TRUE(L.Read());
  EXPECT_EQ(L.Header.MaxNumberOfFrames(L.Stream), 9592u);
  EXPECT_FLOAT_EQ(L.Header.TotalMS(L.Stream), 250566.546875f);

  // Layer I divides by the unpadded size whether or not the frame read was padded.
  TLoaded P(Repeat(Frame(0xFFFFC200, 420), 10));
  ASSERT_TRUE(P.Read());
  EXPECT_EQ(P.Header.MaxNumberOfFrames(P.Stream), 4200u / 416);

  // A leading ID3v2 tag with a large picture and a trailing ID3v1 tag add nothing.
  std::vector<uint8_t> Tagged = {'I', 'D', '3', 3, 0, 0, 0, 0x3D, 0x09, 0x00}; // 1,000,064 bytes
  Tagged.resize(10 + 0x3D * 128 * 128 + 0x09 * 128, 0xFF);
  auto Audio = Repeat(Frame(0xFFFB9064, 417), 100);
  Tagged.insert(Tagged.end(), Audio.begin(), Audio.end());
  std::vector<uint8_t> V1(128, 0);
  std::memcpy(V1.data(), "TAG", 3);
  Tagged.insert(Tagged.end(), V1.begin(), V1.end());
  TLoaded T(Tagged);
  ASSERT_TRUE(T.Read());
  EXPECT_EQ(T.Header.MaxNumberOfFrames(T.Stream), 100u);
}

namespace {

// A stream that does not know its size (a pipe, a read callback): Size() is 0.
class TUnsizedStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
  int64_t Size() const override { return 0; }
};

} // namespace

TEST(Header, TheWalkCountsPaddedAndVariableFramesExactly) {
  // Single-channel Layer I at 32 kbit/s and 44.1 kHz: 8.707 slots a frame, so 32 bytes padded
  // to 36 as an encoder pads, seven frames in ten; the estimate from unpadded frames is 8.8 %
  // long.
  std::vector<uint8_t> Bytes;
  int Padded = 0;
  for (int i = 0; i < 300; ++i) {
    const bool Pad = (i + 1) * 707 / 1000 > i * 707 / 1000;
    Padded += Pad;
    auto F = Frame(Pad ? 0xFFFF12C0u : 0xFFFF10C0u, Pad ? 36 : 32);
    Bytes.insert(Bytes.end(), F.begin(), F.end());
  }
  ASSERT_EQ(Padded, 212);
  TLoaded L(Bytes);
  ASSERT_TRUE(L.Read());
  EXPECT_EQ(L.Header.MaxNumberOfFrames(L.Stream), 326u);
  L.Header.WalkFrames(L.Stream);
  EXPECT_EQ(L.Header.MaxNumberOfFrames(L.Stream), 300u);
  EXPECT_EQ(L.Stream.Position(), 32); // the walk leaves the position alone
  // 32 kbit/s exactly: 300 frames of 384 samples in 300 * 32 + 212 * 4 bytes.
  EXPECT_EQ(L.Header.AverageBitRate(L.Stream),
            static_cast<int32_t>(std::llround((300.0 * 32 + 212 * 4) * 8 * 44100 / (300 * 384))));

  // Variable bit rates with junk between frames: every frame counted once.
  std::vector<uint8_t> Vbr;
  const std::vector<uint8_t> Junk(50, 0x11);
  int Count = 0;
  for (int Round = 0; Round < 4; ++Round) {
    for (auto [Word, Size] :
         {std::pair{0xFFFB9064u, 417}, {0xFFFBE064u, 1044}, {0xFFFB1064u, 104}}) {
      auto F = Frame(Word, static_cast<size_t>(Size));
      Vbr.insert(Vbr.end(), F.begin(), F.end());
      ++Count;
    }
    if (Round == 1) Vbr.insert(Vbr.end(), Junk.begin(), Junk.end());
  }
  TLoaded V(Vbr);
  ASSERT_TRUE(V.Read());
  V.Header.WalkFrames(V.Stream);
  EXPECT_EQ(V.Header.MaxNumberOfFrames(V.Stream), static_cast<uint32_t>(Count));
  int Decoded = 1;
  while (V.Read())
    ++Decoded;
  EXPECT_EQ(Decoded, Count);
}

TEST(Header, AStreamOfUnknownSizeIsSearchedToItsEnd) {
  std::vector<uint8_t> Bytes = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 4, 0xFF, 0xFB, 0x90, 0x64};
  auto Audio = Repeat(Frame(0xFFFB9064, 417), 3);
  Bytes.insert(Bytes.end(), Audio.begin(), Audio.end());
  TBitStream Stream(std::make_unique<TUnsizedStream>(Bytes.data(), Bytes.size()));
  THeader Header;
  TCRC16* CRC = nullptr;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(Header.ReadHeader(Stream, CRC)) << "frame " << i;
  EXPECT_EQ(Stream.Position(), static_cast<int64_t>(Bytes.size()));
  EXPECT_FALSE(Header.ReadHeader(Stream, CRC));
}

namespace {

// A 128 kbit/s stereo Layer III frame holding a Xing/Info tag just after the 32-byte side info.
std::vector<uint8_t> XingFrame(const char* Id, uint32_t Flags, uint32_t Frames) {
  auto F = Frame(0xFFFB9064, 417);
  std::memcpy(&F[4 + 32], Id, 4);
  for (int i = 0; i < 4; ++i) {
    F[4 + 36 + i] = static_cast<uint8_t>(Flags >> (24 - 8 * i));
    F[4 + 40 + i] = static_cast<uint8_t>(Frames >> (24 - 8 * i));
  }
  return F;
}

std::vector<uint8_t> VbriFrame(uint32_t Frames) {
  auto F = Frame(0xFFFB9064, 417);
  std::memcpy(&F[36], "VBRI", 4);
  for (int i = 0; i < 4; ++i)
    F[36 + 14 + i] = static_cast<uint8_t>(Frames >> (24 - 8 * i));
  return F;
}

} // namespace

TEST(Header, VBRTagGivesTheFrameCountAndIsNotAudio) {
  const auto Audio = Repeat(Frame(0xFFFB9064, 417, 0x11), 50);
  struct Case {
    std::vector<uint8_t> TagFrame;
    uint32_t Frames;
  } Cases[] = {
      {XingFrame("Xing", 0x0F, 500), 500},
      {XingFrame("Info", 0x0F, 50), 50},
      {VbriFrame(777), 777},
      {XingFrame("Xing", 0x0E, 1234), 50},       // no frame count: estimated
      {XingFrame("Xing", 0x0F, 0xFFFFFFFF), 50}, // absurd count: estimated
      {XingFrame("Xing", 0x0F, 0), 50},
  };
  for (const Case& C : Cases) {
    auto Bytes = C.TagFrame;
    Bytes.insert(Bytes.end(), Audio.begin(), Audio.end());
    TLoaded L(Bytes);
    ASSERT_TRUE(L.Read());
    EXPECT_EQ(L.Stream.CurrentFrame(), 0);
    EXPECT_EQ(L.Header.MaxNumberOfFrames(L.Stream), C.Frames);
    EXPECT_EQ(L.Stream.GetBits(8), 0x11u); // the body loaded is the first audio frame's
    L.Stream.Reset();
    ASSERT_TRUE(L.Read()); // a rewind skips the tag frame again
    EXPECT_EQ(L.Stream.CurrentFrame(), 0);
    EXPECT_EQ(L.Stream.GetBits(8), 0x11u);
  }
  // A tag frame cut short, and a tag frame with nothing after it.
  auto Cut = XingFrame("Xing", 0x0F, 10);
  Cut.resize(60);
  EXPECT_FALSE(TLoaded(Cut).Read());
  EXPECT_FALSE(TLoaded(XingFrame("Xing", 0x0F, 10)).Read());
}

TEST(Header, FirstFrameOfRealVectors) {
  REQUIRE_VECTOR(Path, "conformance/l3-si.bit");
  auto Bytes = testdata::ReadFile(Path);
  TLoaded L(Bytes);
  ASSERT_TRUE(L.Read());
  EXPECT_EQ(L.Header.Layer, 3);
  EXPECT_EQ(L.Header.Frequency(), 44100);
  EXPECT_EQ(L.Header.Mode, 3);
  int Frames = 1;
  while (L.Read())
    ++Frames;
  EXPECT_GT(Frames, 100);
}

// MPEG-2.5: an 11-bit sync whose version bits are 00, in Layer III only; frames of 576 samples
// at 11.025, 12 and 8 kHz (72 * bit rate / rate bytes, plus padding).
TEST(Header, MPEG25LayerIIIHeadersAndTheirLengths) {
  struct TCase {
    uint32_t Word;
    uint32_t Length; // 0: no frame header
  } Cases[] = {
      {0xFFE34864u, 288}, // 32 kbit/s, 8 kHz
      {0xFFE34A64u, 289}, // padded
      {0xFFE34064u, 208}, // 11.025 kHz: 208.98
      {0xFFE34464u, 192}, // 12 kHz
      {0xFFE29864u, 720}, // 80 kbit/s, 8 kHz, CRC
      {0xFFE54864u, 0},   // Layer II has no MPEG-2.5
      {0xFFE74864u, 0},   // nor Layer I
      {0xFFEB4864u, 0},   // version bits 01 are reserved
      {0xFFE34C64u, 0},   // reserved rate
  };
  for (const TCase& c : Cases) {
    EXPECT_EQ(THeader::FrameLength(c.Word), c.Length) << std::hex << c.Word;
    EXPECT_EQ(THeader::IsFrameHeader(c.Word), c.Length != 0) << std::hex << c.Word;
  }
  // A stream of them: decoded fields, rate, duration of a frame.
  std::vector<uint8_t> Bytes;
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> Frame(288, 0);
    Frame[0] = 0xFF, Frame[1] = 0xE3, Frame[2] = 0x48, Frame[3] = 0xC4; // single channel
    Bytes.insert(Bytes.end(), Frame.begin(), Frame.end());
  }
  TBitStream Stream(std::make_unique<TBytesStream>(Bytes.data(), Bytes.size()));
  THeader Header;
  TCRC16* CRC = nullptr;
  ASSERT_TRUE(Header.ReadHeader(Stream, CRC));
  EXPECT_EQ(int(Header.Version), 0);
  EXPECT_TRUE(Header.MPEG25);
  EXPECT_EQ(Header.Frequency(), 8000);
  EXPECT_EQ(Header.BitRate(), 32000);
  EXPECT_EQ(Header.FrameSize, 284);
  EXPECT_EQ(Header.Slots, 288 - 4 - 9);
  EXPECT_FLOAT_EQ(Header.MSPerFrame(), 72.0f); // 576 samples at 8 kHz
}
