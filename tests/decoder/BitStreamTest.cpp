// SPDX-License-Identifier: MIT
// TBitStream: sync rules, frame loading, bit reading, resets and the tags around the audio.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decoder/BitStream.h"

namespace {

std::unique_ptr<TBitStream> Over(const std::vector<uint8_t>& Bytes) {
  return std::make_unique<TBitStream>(std::make_unique<TBytesStream>(Bytes.data(), Bytes.size()));
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (auto& P : Parts)
    Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

const std::vector<uint8_t> L3Header = {0xFF, 0xFB, 0x90, 0x64}; // MPEG-1 L3 44.1 kHz joint stereo

} // namespace

TEST(BitStream, LooseSyncSkipsJunkAndCountsFrames) {
  auto S = Over(Concat({std::vector<uint8_t>(100, 0), L3Header, {1, 2, 3, 4}}));
  uint32_t H = 0;
  EXPECT_EQ(S->CurrentFrame(), -1);
  ASSERT_TRUE(S->SyncHeader(H, false));
  EXPECT_EQ(H, 0xFFFB9064u);
  EXPECT_EQ(S->Position(), 104);
  EXPECT_EQ(S->CurrentFrame(), 0);
  S->Reset();
  ASSERT_TRUE(S->SyncHeader(H, false));
  EXPECT_EQ(S->CurrentFrame(), 0);
}

// An 11-bit sync is a candidate for MPEG-2.5 Layer III alone (version bits 00, layer 01).
TEST(BitStream, ElevenBitSyncOnlyForMPEG25LayerIIIAndShortTailAreNotHeaders) {
  uint32_t H;
  EXPECT_TRUE(Over({0xFF, 0xE2, 0x90, 0x64, 0x00})->SyncHeader(H, false));
  EXPECT_TRUE(Over({0xFF, 0xE3, 0x90, 0x64, 0x00})->SyncHeader(H, false));
  for (uint8_t Second : {0xE4, 0xE6, 0xEA, 0xEB, 0xE0})
    EXPECT_FALSE(Over({0xFF, Second, 0x90, 0x64, 0x00})->SyncHeader(H, false)) << int(Second);
  EXPECT_FALSE(Over({0x00, 0xFF, 0xFB, 0x90})->SyncHeader(H, false));
}

TEST(BitStream, StrictRuleComparesVersionFrequencyAndSingleChannel) {
  struct Case {
    std::vector<uint8_t> Header;
    bool Accepted;
  } Cases[] = {
      {{0xFF, 0xFB, 0x94, 0x64}, false}, // 48 kHz
      {{0xFF, 0xF3, 0x90, 0x64}, false}, // MPEG-2
      {{0xFF, 0xFB, 0x90, 0xC4}, false}, // single channel
      {{0xFF, 0xFD, 0xA0, 0x04}, true},  // Layer II, another bit rate, stereo
      {{0xFF, 0xFB, 0x90, 0x84}, true},  // dual channel
  };
  for (const Case& C : Cases) {
    auto S = Over(C.Header);
    S->SetSyncWord(0xFFFB9064u & 0xFFF80CC0u);
    uint32_t H;
    EXPECT_EQ(S->SyncHeader(H, true), C.Accepted)
        << std::hex << int(C.Header[1]) << int(C.Header[2]);
  }
}

TEST(BitStream, GetBitsAcrossWordsAndBounds) {
  std::vector<uint8_t> Body = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  auto S = Over(Body);
  ASSERT_TRUE(S->ReadFrame(8));
  EXPECT_EQ(S->GetBits(16), 0x1234u);
  EXPECT_EQ(S->GetBits(17), (0x5678u << 1) | 1); // bits 16..31, then bit 0 of the next word
  EXPECT_EQ(S->GetBits(3), 0x1u);                // 0x9A = 1001 1010: bits 1..3 are 001
  EXPECT_EQ(S->GetBits(0), 0u);
  EXPECT_EQ(S->GetBits(12), 0xABCu); // now at bit 16 of word 1
  EXPECT_EQ(S->GetBits(12), 0xDEFu);
  EXPECT_EQ(S->GetBits(4), 0x0u);            // exactly to the word's end
  EXPECT_FLOAT_EQ(S->GetBitsFloat(1), 0.0f); // next word: never loaded, zero
  for (int i = 0; i < 2000; ++i)
    S->GetBits(17); // far past the buffer: zeros, no fault
  EXPECT_EQ(S->GetBits(17), 0u);
}

TEST(BitStream, GetPairAndGetTripleReadWhatGetBitsWould) {
  std::vector<uint8_t> Body(TBitStream::BufferBytes);
  for (size_t i = 0; i < Body.size(); ++i)
    Body[i] = static_cast<uint8_t>(i * 37 + 11);
  auto Fields = Over(Body), Singles = Over(Body);
  ASSERT_TRUE(Fields->ReadFrame(TBitStream::BufferBytes));
  ASSERT_TRUE(Singles->ReadFrame(TBitStream::BufferBytes));
  // Every width at every bit offset, on through the buffer's end (zeros beyond).
  uint32_t N = 1, Read = 0;
  while (Read < TBitStream::BufferBytes * 8 + 200) {
    uint32_t Three[3];
    Fields->GetTriple(N, Three);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(Three[i], Singles->GetBits(N)) << "width " << N << " at bit " << Read;
    Read += 3 * N;
    const uint32_t N0 = 1 + Read % 17, N1 = 17 - N % 17;
    uint32_t First, Second;
    Fields->GetPair(N0, N1, First, Second);
    ASSERT_EQ(First, Singles->GetBits(N0)) << "widths " << N0 << ", " << N1 << " at bit " << Read;
    ASSERT_EQ(Second, Singles->GetBits(N1)) << "widths " << N0 << ", " << N1 << " at bit " << Read;
    Read += N0 + N1;
    N = N % 16 + 1;
  }
}

TEST(BitStream, ReadFrameCounts) {
  auto S = Over(std::vector<uint8_t>(100, 7));
  EXPECT_TRUE(S->ReadFrame(0));
  EXPECT_FALSE(S->ReadFrame(-1));
  EXPECT_FALSE(S->ReadFrame(TBitStream::BufferBytes + 1));
  EXPECT_FALSE(S->ReadFrame(417)); // only 100 left
}

TEST(BitStream, LeadingID3v2TagIsSkippedAlsoAfterReset) {
  // A tag whose body contains a false sync: 0xFF 0xFB would otherwise be taken as a header.
  std::vector<uint8_t> Tag = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 6, 0xFF, 0xFB, 0x94, 0x64, 0, 0};
  Tag.insert(Tag.end(), {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 6}); // footer
  auto S = Over(Concat({Tag, L3Header}));
  uint32_t H;
  ASSERT_TRUE(S->SyncHeader(H, false));
  EXPECT_EQ(H, 0xFFFB9064u);
  S->Reset();
  ASSERT_TRUE(S->SyncHeader(H, false));
  EXPECT_EQ(H, 0xFFFB9064u);
  // A tag whose size runs past the end hides nothing: the search goes on after its header.
  auto Oversize = Over({'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0xFB, 0x90, 0x64});
  ASSERT_TRUE(Oversize->SyncHeader(H, false));
  EXPECT_EQ(H, 0xFFFB9064u);
  EXPECT_EQ(Oversize->Position(), 14);
}

TEST(BitStream, AudioBytesLeaveOutATrailingID3v1Tag) {
  std::vector<uint8_t> Tag(128, 0);
  std::memcpy(Tag.data(), "TAG", 3);
  auto S = Over(Concat({std::vector<uint8_t>(1000, 0), Tag}));
  EXPECT_EQ(S->StreamSize(), 1128);
  EXPECT_EQ(S->AudioBytes(10), 990);
  EXPECT_EQ(Over(std::vector<uint8_t>(1000, 0))->AudioBytes(10), 990);
}
