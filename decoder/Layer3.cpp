// SPDX-License-Identifier: MIT
// TLayerIII_Decoder: side information, main data through the reservoir, requantisation, stereo
// processing, and the hybrid filter bank that feeds the synthesis filters.
#include "decoder/Layer3.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "decoder/Huffman.h"
#include "decoder/InvMDT.h"
#include "decoder/L3Tables.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
// Side-information bytes: MPEG-1 two channels / one channel, MPEG-2 two / one.
int SideInfoBytes(bool LSF, int Channels) {
  return LSF ? (Channels == 1 ? 9 : 17) : (Channels == 1 ? 17 : 32);
}

// Row of ScaleFactorBands read as one array: l[0..22] then s[0..13] (region bounds may run into s).
const int32_t* BandRow(int SFreq) {
  return ScaleFactorBands[SFreq];
}
const int32_t* ShortBands(int SFreq) {
  return ScaleFactorBands[SFreq] + 23;
}

constexpr int32_t NoPretab[22] = {};
} // namespace

TLayerIII_Decoder::TLayerIII_Decoder(TBitStream& Stream, THeader& Header, TSynthesisFilter& Filter0,
                                     TSynthesisFilter& Filter1, TOBuffer& Output,
                                     uint8_t ChannelSelect)
    : FStream(Stream), FHeader(Header), FFilter0(Filter0), FFilter1(Filter1), FOutputBuffer(Output),
      FChannelSelect(ChannelSelect) {
  FChannels = Header.Mode == 3 ? 1 : 2;
  FGranules = Header.Version == 1 ? 2 : 1;
  const int Rate = Header.SampleFrequency < 3 ? static_cast<int>(Header.SampleFrequency)
                                              : 0; // 3 is reserved: never read
  FSFreq = Rate + (Header.Version == 1 ? 3 : 0);
  if (FChannels == 2) {
    FFirstChannel = ChannelSelect == 2 ? 1 : 0;
    FLastChannel = ChannelSelect == 1 || ChannelSelect == 3 ? 0 : 1;
  }
  FReserve = std::make_unique<TBitReserve>();
  FSideInfo = std::make_unique<TLayerIIISideInfo>();
}

TLayerIII_Decoder::~TLayerIII_Decoder() = default;

void TLayerIII_Decoder::ReadGranuleInfo(TLayerIIIGranuleInfo& g, bool LSF, bool& Damaged) {
  // Neighbouring fields are read together (GetBits takes up to 17 bits) and split.
  auto Field = [](uint32_t Bits, int Shift, int Width) {
    return static_cast<int32_t>(Bits >> Shift & ((1u << Width) - 1));
  };
  g.part2_3_length = static_cast<int32_t>(FStream.GetBits(12));
  const uint32_t Gains = FStream.GetBits(17);
  g.big_values = Field(Gains, 8, 9);
  g.global_gain = Field(Gains, 0, 8);
  const uint32_t Compress = FStream.GetBits(LSF ? 10 : 5);
  g.scalefac_compress = Field(Compress, 1, LSF ? 9 : 4);
  g.window_switching_flag = Field(Compress, 0, 1);
  if (g.window_switching_flag == 1) {
    const uint32_t Tables = FStream.GetBits(13);
    g.block_type = Field(Tables, 11, 2);
    g.mixed_block_flag = Field(Tables, 10, 1);
    g.table_select[0] = Field(Tables, 5, 5);
    g.table_select[1] = Field(Tables, 0, 5);
    const uint32_t SubblockGains = FStream.GetBits(9);
    for (int w = 0; w < 3; ++w)
      g.subblock_gain[w] = Field(SubblockGains, 6 - 3 * w, 3);
    if (g.block_type == 0) {
      Damaged = true;
      return;
    }
    g.region0_count = g.block_type == 2 && g.mixed_block_flag == 0 ? 8 : 7;
    g.region1_count = 20 - g.region0_count;
  } else {
    const uint32_t Tables = FStream.GetBits(15);
    for (int k = 0; k < 3; ++k)
      g.table_select[k] = Field(Tables, 10 - 5 * k, 5);
    const uint32_t Regions = FStream.GetBits(7);
    g.region0_count = Field(Regions, 3, 4);
    g.region1_count = Field(Regions, 0, 3);
    g.block_type = 0;
  }
  const uint32_t Flags = FStream.GetBits(LSF ? 2 : 3);
  if (!LSF) g.preflag = Field(Flags, 2, 1);
  g.scalefac_scale = Field(Flags, 1, 1);
  g.count1table_select = Field(Flags, 0, 1);
}

// False when a granule switches windows with block type 0; reading stops there.
bool TLayerIII_Decoder::ReadSideInfo() {
  TLayerIIISideInfo& si = *FSideInfo;
  const bool LSF = FHeader.Version == 0;
  bool Damaged = false;
  if (!LSF) {
    si.main_data_begin = static_cast<int32_t>(FStream.GetBits(9));
    si.private_bits = static_cast<int32_t>(FStream.GetBits(FChannels == 1 ? 5 : 3));
    for (int ch = 0; ch < FChannels; ++ch) {
      const uint32_t Flags = FStream.GetBits(4);
      for (int k = 0; k < 4; ++k)
        si.ch[ch].scfsi[k] = static_cast<int32_t>(Flags >> (3 - k) & 1);
    }
    for (int gr = 0; gr < 2 && !Damaged; ++gr)
      for (int ch = 0; ch < FChannels && !Damaged; ++ch)
        ReadGranuleInfo(si.ch[ch].gr[gr], false, Damaged);
  } else {
    si.main_data_begin = static_cast<int32_t>(FStream.GetBits(8));
    si.private_bits = static_cast<int32_t>(FStream.GetBits(FChannels == 1 ? 1 : 2));
    for (int ch = 0; ch < FChannels && !Damaged; ++ch)
      ReadGranuleInfo(si.ch[ch].gr[0], true, Damaged);
  }
  return !Damaged;
}

// Appends the frame's main data to the reservoir and moves the read point to where this frame's
// granules begin. False when that lies before the oldest byte the reservoir has received.
bool TLayerIII_Decoder::MainDataStep() {
  TBitReserve& r = *FReserve;
  const int32_t Slots = FHeader.Slots;
  // The main data follows the CRC word and the side information, byte-aligned in the body.
  const int32_t Start =
      (FHeader.ProtectionBit == 0 ? 2 : 0) + SideInfoBytes(FHeader.Version == 0, FChannels);
  // Bytes past the body buffer are zeros.
  const int32_t InBody =
      Slots < TBitStream::BufferBytes - Start ? Slots : TBitStream::BufferBytes - Start;
  if (InBody > 0) {
    // The stream by value: the byte stores could reach a reference held in memory, and would
    // then reload it for every byte instead of copying the run in vectors.
    const TBitStream* Stream = &FStream;
    r.PutBytes(InBody, [Stream, Start](int32_t k, int32_t n, uint8_t* To) {
      for (int32_t j = 0; j < n; ++j)
        To[j] = Stream->BodyByte(Start + k + j);
    });
  }
  if (Slots > InBody)
    r.PutBytes(Slots - (InBody > 0 ? InBody : 0),
               [](int32_t, int32_t n, uint8_t* To) { std::memset(To, 0, static_cast<size_t>(n)); });
  int32_t MainDataEnd = r.TotalBits() >> 3;
  if (const int32_t Bits = r.TotalBits() & 7; Bits != 0) {
    r.ReadBits(static_cast<uint32_t>(8 - Bits));
    ++MainDataEnd;
  }
  const int32_t Discard = FFrameStart - MainDataEnd - FSideInfo->main_data_begin;
  FFrameStart += Slots > 0 ? Slots : 0;
  if (Discard < 0) return false;
  if (MainDataEnd > TBitReserve::Size) {
    FFrameStart -= TBitReserve::Size;
    r.RewindBytes(TBitReserve::Size);
  }
  r.ReadBits(8 * static_cast<uint32_t>(Discard)); // drop the bytes before this frame's data
  return true;
}

void TLayerIII_Decoder::ReadScaleFactors(int Ch, int Gr) {
  TBitReserve& r = *FReserve;
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[Ch].gr[Gr];
  TLayerIIIScaleFactors& sf = FScaleFac[Ch];
  const uint32_t slen1 = static_cast<uint32_t>(ScaleFactorLengths[0][g.scalefac_compress & 15]);
  const uint32_t slen2 = static_cast<uint32_t>(ScaleFactorLengths[1][g.scalefac_compress & 15]);
  auto ShortBandsOf = [&](int First, int Last, uint32_t Length) {
    for (int b = First; b <= Last; ++b)
      for (int w = 0; w < 3; ++w)
        sf.scalefac_s[w][b] = static_cast<int32_t>(r.ReadBits(Length));
  };
  if (g.window_switching_flag == 1 && g.block_type == 2) {
    if (g.mixed_block_flag == 1) {
      for (int b = 0; b < 8; ++b)
        sf.scalefac_l[b] = static_cast<int32_t>(r.ReadBits(slen1));
      ShortBandsOf(3, 5, slen1);
    } else {
      ShortBandsOf(0, 5, slen1);
    }
    ShortBandsOf(6, 11, slen2);
    for (int w = 0; w < 3; ++w)
      sf.scalefac_s[w][12] = 0;
  } else {
    static constexpr int Groups[5] = {0, 6, 11, 16, 21};
    for (int k = 0; k < 4; ++k) {
      if (FSideInfo->ch[Ch].scfsi[k] != 0 && Gr != 0) continue;
      const uint32_t Length = k < 2 ? slen1 : slen2;
      for (int b = Groups[k]; b < Groups[k + 1]; ++b)
        sf.scalefac_l[b] = static_cast<int32_t>(r.ReadBits(Length));
    }
    sf.scalefac_l[21] = 0;
    sf.scalefac_l[22] = 0;
  }
}

// Lengths of the four partitions from scalefac_compress, then the raw values into Buffer.
void TLayerIII_Decoder::ReadLSFScaleData(int Ch, int Gr, int32_t (&Buffer)[45]) {
  TLayerIIIGranuleInfo& g = FSideInfo->ch[Ch].gr[Gr];
  const int32_t sfc = g.scalefac_compress;
  const int BlockTypeNumber = g.block_type == 2 ? (g.mixed_block_flag == 0 ? 1 : 2) : 0;
  int32_t slen[4] = {0, 0, 0, 0};
  int BlockNumber = 0;
  g.preflag = 0;
  if ((FHeader.ModeExtension == 1 || FHeader.ModeExtension == 3) && Ch == 1) {
    const int32_t isc = sfc >> 1;
    if (isc < 180) {
      slen[0] = isc / 36, slen[1] = (isc % 36) / 6, slen[2] = (isc % 36) % 6;
      BlockNumber = 3;
    } else if (isc < 244) {
      const int32_t t = isc - 180;
      slen[0] = (t & 63) >> 4, slen[1] = (t & 15) >> 2, slen[2] = t & 3;
      BlockNumber = 4;
    } else {
      // 244..254; 255 has no lengths of its own and reads none.
      const int32_t t = isc - 244;
      if (isc < 255) slen[0] = t / 3, slen[1] = t % 3;
      BlockNumber = 5;
    }
  } else if (sfc < 400) {
    slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2,
    slen[3] = sfc & 3;
    BlockNumber = 0;
  } else if (sfc < 500) {
    const int32_t t = (sfc - 400) >> 2;
    slen[0] = t / 5, slen[1] = t % 5, slen[2] = (sfc - 400) & 3;
    BlockNumber = 1;
  } else {
    const int32_t t = sfc - 500;
    slen[0] = t / 3, slen[1] = t % 3;
    BlockNumber = 2;
    g.preflag = 1;
  }
  for (int32_t& v : Buffer)
    v = 0;
  int n = 0;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < NrOfSfbBlock[BlockNumber][BlockTypeNumber][i]; ++k)
      Buffer[n++] = slen[i] == 0
                        ? 0
                        : static_cast<int32_t>(FReserve->ReadBits(static_cast<uint32_t>(slen[i])));
}

void TLayerIII_Decoder::ReadLSFScaleFactors(int Ch, int Gr) {
  int32_t Buffer[45]; // per call: decoders of several players run at once
  ReadLSFScaleData(Ch, Gr, Buffer);
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[Ch].gr[Gr];
  TLayerIIIScaleFactors& sf = FScaleFac[Ch];
  int n = 0;
  if (g.window_switching_flag == 1 && g.block_type == 2) {
    int FirstShort = 0;
    if (g.mixed_block_flag == 1) {
      // The long part of an MPEG-2 mixed block is long bands 0..5 (lines 0..35).
      for (int b = 0; b < 23; ++b)
        sf.scalefac_l[b] = b < MixedLongBands(FSFreq) ? Buffer[n++] : 0;
      FirstShort = MixedShortStart;
    }
    for (int b = FirstShort; b < 12; ++b)
      for (int w = 0; w < 3; ++w)
        sf.scalefac_s[w][b] = Buffer[n++];
    for (int w = 0; w < 3; ++w)
      sf.scalefac_s[w][12] = 0;
  } else {
    for (int b = 0; b < 21; ++b)
      sf.scalefac_l[b] = Buffer[b];
    sf.scalefac_l[21] = 0;
    sf.scalefac_l[22] = 0;
  }
}

// Not inlined into the frame loop: its codeword loops get the registers to themselves.
__attribute__((noinline)) void TLayerIII_Decoder::ReadSpectrum(int Ch, int Gr) {
  TBitReserve& r = *FReserve;
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[Ch].gr[Gr];
  const int32_t End = FPart2Start + g.part2_3_length;
  const int32_t* l = BandRow(FSFreq);
  int32_t Region1, Region2;
  if (g.window_switching_flag == 1 && g.block_type == 2) {
    Region1 = 36;
    Region2 = 576;
  } else {
    Region1 = l[g.region0_count + 1];
    Region2 = l[g.region0_count + g.region1_count + 2];
  }
  // Pairs beyond line 575 (big_values above 288) are not read.
  const uint32_t BigEnd =
      static_cast<uint32_t>(g.big_values) * 2 < 576 ? static_cast<uint32_t>(g.big_values) * 2 : 576;
  int32_t i = 0;
  int32_t x = 0, y = 0, v = 0, w = 0;
  // Region by region, so that each table is looked at once. A table without a tree leaves the
  // last pair's values in place; an empty one decodes zeros without reading.
  const int32_t RegionEnd[3] = {Region1, Region2, static_cast<int32_t>(BigEnd)};
  for (int Region = 0; Region < 3; ++Region) {
    const int32_t Stop = RegionEnd[Region] < static_cast<int32_t>(BigEnd)
                             ? RegionEnd[Region]
                             : static_cast<int32_t>(BigEnd);
    if (i >= Stop) continue;
    const THuffmanTable& Table = HuffmanTables[g.table_select[Region] & 31];
    if (Table.Tree != nullptr && Table.TreeLen == 0) x = 0, y = 0;
    if (Table.Tree == nullptr || Table.TreeLen == 0) {
      for (; i < Stop; i += 2) {
        FValues[i] = x;
        FValues[i + 1] = y;
      }
      continue;
    }
    if (Table.LinBits > 0)
      HuffmanPairs<true>(Table, FValues, i, Stop, r);
    else
      HuffmanPairs<false>(Table, FValues, i, Stop, r);
    i += (Stop - i + 1) & ~1;
    x = FValues[i - 2];
    y = FValues[i - 1];
  }
  const THuffmanTable& Quads = HuffmanTables[32 + (g.count1table_select & 1)];
  TBitCursor Bits(r);
  for (; i <= 572 && Bits.TotalBits() < End; i += 4) {
    int32_t* Quad = FValues + i; // v, w, x, y
    Bits.Use(HuffmanQuadBits(Quads, Bits.Window(HuffmanMostQuadBits), Quad[2], Quad[3], Quad[0],
                             Quad[1]));
  }
  if (i == 574 && Bits.TotalBits() < End) {
    // A quadruple starting at line 574 keeps only the values that fit.
    Bits.Use(HuffmanQuadBits(Quads, Bits.Window(HuffmanMostQuadBits), x, y, v, w));
    FValues[i] = v;
    FValues[i + 1] = w;
    i += 4;
  }
  Bits.Close();
  const int32_t Written = i < 576 ? i : 576;
  if (r.TotalBits() > End) {
    r.RewindBits(static_cast<uint32_t>(r.TotalBits() - End));
    i = i >= 4 ? i - 4 : 0;
  }
  if (r.TotalBits() < End) r.SkipBits(static_cast<uint32_t>(End - r.TotalBits()));
  if (i > 576) i = 576;
  FNonZero[Ch] = i;
  // Beyond what this and the last spectrum wrote the values are zeros already.
  const int32_t ZerosFrom = Written > FValuesEnd ? Written : FValuesEnd;
  for (int k = i; k < ZerosFrom; ++k)
    FValues[k] = 0;
  FValuesEnd = i;
}

namespace {
// The largest value the table holds: the largest escape. Larger ones, which no stream holds, take
// its power.
constexpr uint32_t LargestPower = sizeof PowerTable / sizeof PowerTable[0] - 1;

// One line: gain times |v|^(4/3) with v's sign, then the factor, each product rounded to single.
float RequantizedLine(int32_t v, float Gain, float Factor) {
  const uint32_t a = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  const float t = Gain * PowerTable[a < LargestPower ? a : LargestPower];
  return (v < 0 ? -t : t) * Factor;
}

void RequantizeLinesScalar(float* Lines, const int32_t* Values, const TFactorRun* Runs,
                           int32_t Count, float Gain, int32_t N, int32_t Count1) {
  int32_t From = 0;
  for (int32_t r = 0; r < Count && From < N; ++r) {
    const int32_t End = Runs[r].End < N ? Runs[r].End : N;
    for (int32_t i = From; i < End; ++i)
      Lines[i] = i < Count1 ? RequantizedLine(Values[i], Gain, Runs[r].Factor)
                            : Gain * static_cast<float>(Values[i]) * Runs[r].Factor;
    if (End > From) From = End;
  }
  for (int32_t i = From; i < 576; ++i)
    Lines[i] = 0.0f;
}

#if defined(__x86_64__)
// The first k lanes of eight: the eight from offset 8 - k.
constexpr int32_t LaneWindow[16] = {-1, -1, -1, -1, -1, -1, -1, -1};

// The runs of long bands 0..Bands-1 (Bands at most 22), eight bands' indices at a time: a run
// begins wherever a band's index differs from the one before. Returns the last band's index.
__attribute__((target("avx2,fma"))) int32_t LongRunsAVX2(const int32_t* Scalefac,
                                                         const int32_t* Pre, int32_t Shift,
                                                         const int32_t* l, int32_t Bands,
                                                         TFactorRun* Runs, int32_t& Count) {
  alignas(32) int32_t Index[1 + 24];
  Index[0] = -1; // no band before the first
  const __m128i By = _mm_cvtsi32_si128(Shift);
  uint32_t Starts = 0;
  for (int32_t k = 0; k < 24; k += 8) {
    // Both tables end at band 21.
    const __m256i Inside = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(LaneWindow + 8 - (22 - k < 8 ? 22 - k : 8)));
    const __m256i Sum = _mm256_add_epi32(_mm256_maskload_epi32(Scalefac + k, Inside),
                                         _mm256_maskload_epi32(Pre + k, Inside));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Index + 1 + k), _mm256_sll_epi32(Sum, By));
  }
  for (int32_t k = 0; k < 24; k += 8) {
    const __m256i Same =
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Index + k)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Index + 1 + k)));
    Starts |= static_cast<uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(Same)) & 0xFF) << k;
  }
  Starts = (Starts | 1) & ((1u << Bands) - 1); // band 0 always begins a run
  while (Starts != 0) {
    const int32_t j = __builtin_ctz(Starts);
    Starts &= Starts - 1;
    if (Count > 0) Runs[Count - 1].End = l[j];
    const uint32_t i = static_cast<uint32_t>(Index[1 + j]);
    Runs[Count++] = {l[Bands], HalfPowers[i < 128 ? i : 127]};
  }
  return Index[Bands];
}

// Eight lines side by side, each lane doing the scalar operations: the power of |v| gathered from
// the table, times the gain, times the run's factor, and v's sign bit put in (negating the first
// product or the second gives the same); in the count-1 region the value itself is its signed
// power. A run's last group may spill into the lines after it, which the next run or the final
// clearing overwrites.
__attribute__((target("avx2,fma"))) void RequantizeLinesAVX2(float* Lines, const int32_t* Values,
                                                             const TFactorRun* Runs, int32_t Count,
                                                             float Gain, int32_t N,
                                                             int32_t Count1) {
  const __m256 G = _mm256_set1_ps(Gain);
  const __m256i Last = _mm256_set1_epi32(LargestPower);
  const __m256i Sign = _mm256_set1_epi32(INT32_MIN);
  const int32_t* Window = LaneWindow;
  auto Power = [&](__m256i v) __attribute__((target("avx2,fma"))) {
    return _mm256_i32gather_ps(PowerTable, _mm256_min_epu32(_mm256_abs_epi32(v), Last), 4);
  };
  auto WithSign = [&](__m256 x, __m256i v) __attribute__((target("avx2,fma"))) {
    return _mm256_xor_ps(x, _mm256_castsi256_ps(_mm256_and_si256(v, Sign)));
  };
  auto Load = [&](int32_t i) __attribute__((target("avx2,fma"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Values + i));
  };
  int32_t From = 0;
  for (int32_t r = 0; r < Count && From < N; ++r) {
    const int32_t End = Runs[r].End < N ? Runs[r].End : N;
    const __m256 f = _mm256_set1_ps(Runs[r].Factor);
    auto Scale = [&](__m256 p) __attribute__((target("avx2,fma"))) {
      return _mm256_mul_ps(_mm256_mul_ps(G, p), f);
    };
    const int32_t Whole = End < 576 - 7 ? End : 576 - 7; // groups that end inside the granule
    const int32_t Big =
        Whole < Count1 ? Whole : Count1; // groups that start below the count-1 region
    int32_t i = From;
    for (; i < Big; i += 8) {
      const __m256i v = Load(i);
      _mm256_storeu_ps(Lines + i, WithSign(Scale(Power(v)), v));
    }
    for (; i < Whole; i += 8)
      _mm256_storeu_ps(Lines + i, Scale(_mm256_cvtepi32_ps(Load(i))));
    if (i < End) {
      // The granule's last lines: nothing is read or written beyond line 575.
      const __m256i Inside =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Window + 8 - (576 - i)));
      const __m256i v = _mm256_maskload_epi32(Values + i, Inside);
      _mm256_maskstore_ps(Lines + i, Inside,
                          i < Count1 ? WithSign(Scale(Power(v)), v) : Scale(_mm256_cvtepi32_ps(v)));
    }
    if (End > From) From = End;
  }
  // +0 from From on, the spilled lanes included.
  int32_t i = From & ~7;
  if (i < From) {
    const __m256 Kept = _mm256_castsi256_ps(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Window + 8 - (From - i))));
    _mm256_storeu_ps(Lines + i, _mm256_and_ps(_mm256_loadu_ps(Lines + i), Kept));
    i += 8;
  }
  for (; i < 576; i += 8)
    _mm256_storeu_ps(Lines + i, _mm256_setzero_ps());
}
#endif
} // namespace

void RequantizeLines(float* Lines, const int32_t* Values, const TFactorRun* Runs, int32_t Count,
                     float Gain, int32_t N, int32_t Count1, TSimd Simd) {
  if (N < 0) N = 0;
  if (N > 576) N = 576;
#if defined(__x86_64__)
  if (Simd == TSimd::Avx2Fma)
    return RequantizeLinesAVX2(Lines, Values, Runs, Count, Gain, N, Count1);
#else
  (void)Simd;
#endif
  RequantizeLinesScalar(Lines, Values, Runs, Count, Gain, N, Count1);
}

void TLayerIII_Decoder::Requantize(float* Lines, int Ch, int Gr) {
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[Ch].gr[Gr];
  const TLayerIIIScaleFactors& sf = FScaleFac[Ch];
  const int32_t N = FNonZero[Ch] < 576 ? FNonZero[Ch] : 576;

  // The runs of lines that share a scale-factor factor, in line order: at most 8 long and 30
  // short ones (mixed blocks), 39 short or 22 long. Neighbouring bands with the same index (often
  // all zeros) make one run, so that the line pass has fewer and longer runs.
  TFactorRun Runs[40];
  int32_t Count = 0, LastIndex = -1;
  auto Scale = [&](int32_t End, int32_t Index) {
    if (Index == LastIndex) {
      Runs[Count - 1].End = End;
      return;
    }
    LastIndex = Index;
    // The field widths keep the index below 91.
    Runs[Count++] = {End, HalfPowers[static_cast<uint32_t>(Index) < 128 ? Index : 127]};
  };

  // Bands are walked in line order, so each line's band is known without a search.
  const int32_t* l = BandRow(FSFreq);
  const int32_t* s = ShortBands(FSFreq);
  const int32_t Shift = g.scalefac_scale;
  const int32_t* Pre = g.preflag == 1 ? Pretab : NoPretab;
  const bool Short = IsShortBlock(g), Mixed = IsMixedBlock(g);
  int32_t FirstShort = 13; // long blocks: no short bands
  int32_t LongEnd = 576;
  if (Short || Mixed) {
    FirstShort = Short ? 0 : MixedShortStart;
    LongEnd = Short ? 0 : l[MixedLongBands(FSFreq)]; // a mixed block's long part: lines 0..35
  }
  // LongEnd is a long-band boundary, and l[22] is 576.
  const int32_t LongStop = LongEnd < N ? LongEnd : N;
#if defined(__x86_64__)
  if (LongStop > 0 && SimdLevel() == TSimd::Avx2Fma) {
    // All long bands, those beyond N too: the line pass stops at N.
    const int32_t LongBands = Mixed ? MixedLongBands(FSFreq) : 22;
    LastIndex = LongRunsAVX2(sf.scalefac_l, Pre, Shift, l, LongBands, Runs, Count);
  } else
#endif
    for (int32_t j = 0; l[j] < LongStop; ++j)
      Scale(l[j + 1], (sf.scalefac_l[j] + Pre[j]) << Shift);
  for (int32_t j = FirstShort; j < 13 && 3 * s[j] < N; ++j) {
    const int32_t Width = s[j + 1] - s[j];
    for (int32_t w = 0; w < 3; ++w)
      Scale(3 * s[j] + (w + 1) * Width, 4 * g.subblock_gain[w] + (sf.scalefac_s[w][j] << Shift));
  }
  // The count-1 region, from the end of the big values on, holds only -1, 0 and 1.
  const int32_t Count1 = g.big_values < 288 ? 2 * g.big_values : 576;
  RequantizeLines(Lines, FValues, Runs, Count, GlobalGains[g.global_gain & 255], N, Count1);
}

void TLayerIII_Decoder::SetIntensityFactors(int Position, int Scale, int From, int To) {
  float k0 = 1.0f, k1 = 1.0f; // position 0
  if (Position & 1)
    k0 = IntensityPowers[Scale][(Position + 1) / 2];
  else if (Position > 0)
    k1 = IntensityPowers[Scale][Position / 2];
  for (int i = From; i < To; ++i) {
    FIntensityK[0][i] = k0;
    FIntensityK[1][i] = k1;
  }
}

namespace {
constexpr float MidSideScale = 0.707106781f;

// Mid/side for lines i..Count-1: Left := (L + R) * c, Right := (L - R) * c.
void MidSideScalar(const float* L, const float* R, float* Left, float* Right, int32_t i,
                   int32_t Count) {
  for (; i < Count; ++i) {
    Left[i] = (L[i] + R[i]) * MidSideScale;
    Right[i] = (L[i] - R[i]) * MidSideScale;
  }
}

#if defined(__x86_64__)
void MidSideSSE2(const float* L, const float* R, float* Left, float* Right, int32_t Count) {
  const __m128 c = _mm_set1_ps(MidSideScale);
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    const __m128 l = _mm_loadu_ps(L + i), r = _mm_loadu_ps(R + i);
    _mm_storeu_ps(Left + i, _mm_mul_ps(_mm_add_ps(l, r), c));
    _mm_storeu_ps(Right + i, _mm_mul_ps(_mm_sub_ps(l, r), c));
  }
  MidSideScalar(L, R, Left, Right, i, Count);
}

__attribute__((target("avx2,fma"))) void MidSideAVX2(const float* L, const float* R, float* Left,
                                                     float* Right, int32_t Count) {
  const __m256 c = _mm256_set1_ps(MidSideScale);
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    const __m256 l = _mm256_loadu_ps(L + i), r = _mm256_loadu_ps(R + i);
    _mm256_storeu_ps(Left + i, _mm256_mul_ps(_mm256_add_ps(l, r), c));
    _mm256_storeu_ps(Right + i, _mm256_mul_ps(_mm256_sub_ps(l, r), c));
  }
  MidSideScalar(L, R, Left, Right, i, Count);
}
#endif

void MidSide(const float* L, const float* R, float* Left, float* Right, int32_t Count) {
#if defined(__x86_64__)
  if (SimdLevel() == TSimd::Avx2Fma) return MidSideAVX2(L, R, Left, Right, Count);
  MidSideSSE2(L, R, Left, Right, Count);
#else
  MidSideScalar(L, R, Left, Right, 0, Count);
#endif
}
} // namespace

// Lines of FStereoBuffer from From on become +0; FStereo then points at it.
void TLayerIII_Decoder::ClearStereoBuffer(int32_t From) {
  for (float* Row : FStereoBuffer)
    for (int32_t i = From; i < FStereoBufferLines; ++i)
      Row[i] = 0.0f;
  FStereoBufferLines = From;
  FStereo[0] = FStereoBuffer[0];
  FStereo[1] = FStereoBuffer[1];
}

void TLayerIII_Decoder::ProcessStereo(int Gr) {
  // One channel and plain stereo hand the requantised lines on as they are.
  FStereo[0] = FRequantized[0];
  if (FChannels == 1) return;
  FStereo[1] = FRequantized[1];
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[0].gr[Gr];
  const bool Joint = FHeader.Mode == 1;
  const bool MS = Joint && (FHeader.ModeExtension & 2) != 0;
  const bool IS = Joint && (FHeader.ModeExtension & 1) != 0;
  const bool LSF = FHeader.Version == 0;
  if (!MS && !IS) return;
  // Lines from the larger count on are +0 in both channels and give +0 (whole vectors of them).
  const int32_t NonZero = FNonZero[0] > FNonZero[1] ? FNonZero[0] : FNonZero[1];
  const int32_t Lines = NonZero < 576 ? (NonZero + 7) & ~7 : 576;
  const int Scale = g.scalefac_compress & 1;
  const float* Right = FRequantized[1];
  const TLayerIIIScaleFactors& sf = FScaleFac[1];
  const int32_t* l = BandRow(FSFreq);
  const int32_t* s = ShortBands(FSFreq);

  const float* L = FRequantized[0];
  float* Out0 = FStereoBuffer[0];
  float* Out1 = FStereoBuffer[1];
  if (!IS) {
    // No intensity: every line is mid/side.
    MidSide(L, Right, Out0, Out1, Lines);
    ClearStereoBuffer(Lines);
    return;
  }

  // Intensity positions by band, and for short bands by window; 7 marks a band that is not
  // intensity-coded (MPEG-1 positions 7..15 are the illegal position: such bands are not either).
  int32_t LongPosition[22], ShortPosition[3][13];
  for (int32_t& p : LongPosition)
    p = 7;
  for (auto& Window : ShortPosition)
    for (int32_t& p : Window)
      p = 7;
  auto PositionOf = [&](int32_t p) { return !LSF && p > 7 ? 7 : p; };
  // The right channel's lines from its count on are +0.
  const int32_t RightLines = FNonZero[1] < 576 ? FNonZero[1] : 576;
  // Short-band windows from the top down to First; returns the highest band with a non-zero
  // right-channel line in window w, or First - 1.
  auto HighestShortBand = [&](int w, int First) {
    for (int b = 12; b >= First; --b) {
      const int Width = s[b + 1] - s[b];
      const int Start = 3 * s[b] + w * Width;
      for (int i = (Start + Width < RightLines ? Start + Width : RightLines) - 1; i >= Start; --i)
        if (Right[i] != 0.0f) return b;
    }
    return First - 1;
  };
  // Bands From..11 of window w take their positions; band 12 carries none of its own and
  // follows band 11.
  auto SetShortWindow = [&](int w, int From) {
    for (int b = From; b < 12; ++b)
      ShortPosition[w][b] = PositionOf(sf.scalefac_s[w][b]);
    ShortPosition[w][12] = ShortPosition[w][11];
  };
  // Long bands from the first one above line Highest up to LastBand take their positions.
  auto SetLongBands = [&](int Highest, int LastBand) {
    int k = 0;
    while (k < 22 && l[k] <= Highest)
      ++k;
    for (int b = k; b <= LastBand; ++b)
      LongPosition[b] = PositionOf(sf.scalefac_l[b]);
  };
  auto HighestLine = [&](int Last) {
    for (int i = Last; i >= 0; --i)
      if (Right[i] != 0.0f) return i;
    return -1;
  };

  // Which bands lie in the long part and which in the short one.
  int32_t LongBands = 22, FirstShort = 13;
  if (IsShortBlock(g)) {
    LongBands = 0, FirstShort = 0;
    for (int w = 0; w < 3; ++w)
      SetShortWindow(w, HighestShortBand(w, 0) + 1);
  } else if (IsMixedBlock(g)) {
    LongBands = MixedLongBands(FSFreq), FirstShort = MixedShortStart;
    int MaxBand = MixedShortStart;
    for (int w = 0; w < 3; ++w) {
      const int b = HighestShortBand(w, MixedShortStart);
      SetShortWindow(w, b + 1);
      if (b + 1 > MaxBand) MaxBand = b + 1;
    }
    if (MaxBand == MixedShortStart)
      SetLongBands(HighestLine((54 < RightLines ? 54 : RightLines) - 1), LongBands - 1);
  } else {
    const int Highest = HighestLine(RightLines - 1);
    SetLongBands(Highest < 0 ? 0 : Highest, 20);
    LongPosition[21] = LongPosition[20]; // band 21 follows band 20
  }

  // Neighbouring bands without intensity are processed together, PlainFrom..PlainTo-1.
  int32_t PlainFrom = 0, PlainTo = 0;
  auto Plain = [&] {
    const int32_t Count = PlainTo - PlainFrom;
    if (Count <= 0) return;
    if (MS) {
      MidSide(L + PlainFrom, Right + PlainFrom, Out0 + PlainFrom, Out1 + PlainFrom, Count);
    } else {
      std::memcpy(Out0 + PlainFrom, L + PlainFrom, sizeof(float) * static_cast<size_t>(Count));
      std::memcpy(Out1 + PlainFrom, Right + PlainFrom, sizeof(float) * static_cast<size_t>(Count));
    }
  };
  // The lines From..To-1 (those below Lines) share position p.
  auto Process = [&](int32_t From, int32_t To, int32_t p) {
    if (To > Lines) To = Lines;
    if (From >= To) return;
    if (p == 7) {
      if (From != PlainTo) {
        Plain();
        PlainFrom = From;
      }
      PlainTo = To;
    } else if (LSF) {
      SetIntensityFactors(p, Scale, From, To);
      for (int32_t i = From; i < To; ++i) {
        Out0[i] = L[i] * FIntensityK[0][i];
        Out1[i] = L[i] * FIntensityK[1][i];
      }
    } else {
      const float Ratio = IntensityRatios[p], Divisor = 1.0f + Ratio;
      for (int32_t i = From; i < To; ++i) {
        Out1[i] = L[i] / Divisor;
        Out0[i] = Out1[i] * Ratio;
      }
    }
  };
  for (int32_t b = 0; b < LongBands; ++b)
    Process(l[b], l[b + 1], LongPosition[b]);
  for (int32_t b = FirstShort; b < 13; ++b) {
    const int32_t Width = s[b + 1] - s[b];
    for (int32_t w = 0; w < 3; ++w)
      Process(3 * s[b] + w * Width, 3 * s[b] + (w + 1) * Width, ShortPosition[w][b]);
  }
  Plain();
  ClearStereoBuffer(Lines);
}

void TLayerIII_Decoder::Downmix() {
  // Lines from the larger count on are +0 in both channels, and so is their average.
  const int32_t Lines = FNonZero[0] > FNonZero[1] ? FNonZero[0] : FNonZero[1];
  for (int32_t i = 0; i < Lines && i < 576; ++i)
    FStereo[0][i] = (FStereo[0][i] + FStereo[1][i]) * 0.5f;
}

namespace {
const TSimd BackEndSimd = SimdLevel(); // looked up once, not per granule
} // namespace

void TLayerIII_Decoder::OutputChannel(int Ch, int Gr, int32_t Lines) {
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[Ch].gr[Gr];
  // Long blocks are worked on where they are: the channel's stereo lines are not read again.
  float* Work = FStereo[Ch];
  float Reordered[576];
  if (g.window_switching_flag == 1 && g.block_type == 2) {
    Reorder(FStereo[Ch], Reordered, g, FSFreq);
    Work = Reordered;
    Lines = 576; // reordering moves lines within their band
  }
  // Lines counts what stereo processing may have touched in either channel; this one's own
  // sounding lines are often far fewer.
  Lines = SoundingLines(Work, Lines, BackEndSimd);
  AntiAlias(Work, g, Lines, BackEndSimd);
  // Alias reduction reaches 8 lines across a subband boundary: subbands beyond carry only +0.
  const int32_t Subbands = (Lines + 8 + 17) / 18;
  // Alias reduction in place may have filled the stereo buffer's zero tail up to that subband.
  if (Work == FStereoBuffer[Ch] && 18 * Subbands > FStereoBufferLines)
    FStereoBufferLines = 18 * Subbands < 576 ? 18 * Subbands : 576;
  Hybrid(Work, FHybrid, FOverlap[Ch], g, Subbands < 32 ? Subbands : 32, FOverlapSubbands[Ch],
         BackEndSimd);
  FOverlapSubbands[Ch] = Subbands < 32 ? Subbands : 32;
  HandOver(FHybrid, Ch, FChannelSelect, FFilter0, FFilter1, FOutputBuffer);
}

void TLayerIII_Decoder::DecodeFrame() {
  // Damaged side information still has its main data appended where it belongs (the main data
  // is taken from its place in the body, not from where reading stopped).
  const bool Damaged = !ReadSideInfo();
  if (!MainDataStep()) return;
  for (int Gr = 0; Gr < FGranules; ++Gr) {
    if (Damaged) {
      // A damaged frame is silent: zero spectra, so only the last good granule's tail comes out.
      ClearStereoBuffer(0);
      TLayerIIIGranuleInfo& g = FSideInfo->ch[0].gr[Gr];
      g = TLayerIIIGranuleInfo{};
      FSideInfo->ch[1].gr[Gr] = g;
    } else {
      for (int Ch = 0; Ch < FChannels; ++Ch) {
        FPart2Start = FReserve->TotalBits();
        if (FHeader.Version == 1)
          ReadScaleFactors(Ch, Gr);
        else
          ReadLSFScaleFactors(Ch, Gr);
        ReadSpectrum(Ch, Gr);
        Requantize(FRequantized[Ch], Ch, Gr);
      }
      ProcessStereo(Gr);
      if (FChannelSelect == 3 && FChannels == 2) Downmix();
    }
    // Lines that may be non-zero after stereo processing: each channel's own when it handed the
    // requantised lines on, else those of both, which mid/side, intensity and averaging mix.
    int32_t Lines[2] = {FNonZero[0], FNonZero[1]};
    if (FChannels == 2 && (FStereo[0] != FRequantized[0] || FChannelSelect == 3)) {
      const int32_t Both = Lines[0] > Lines[1] ? Lines[0] : Lines[1];
      Lines[0] = Lines[1] = Both;
    }
    if (Damaged) Lines[0] = Lines[1] = 0;
    for (int Ch = FFirstChannel; Ch <= FLastChannel; ++Ch)
      OutputChannel(Ch, Gr, Lines[Ch]);
  }
  FOutputBuffer.WriteBlock();
}

void Reorder(const float* Lines, float* Hybrid, const TLayerIIIGranuleInfo& Granule, int SFreq) {
  if (!(Granule.window_switching_flag == 1 && Granule.block_type == 2)) {
    std::memcpy(Hybrid, Lines, 576 * sizeof(float));
    return;
  }
  if (Granule.mixed_block_flag == 0) {
    const int32_t* Table = ReorderTable[SFreq];
    for (int i = 0; i < 576; ++i)
      Hybrid[i] = Lines[Table[i]];
    return;
  }
  const int32_t* s = ShortBands(SFreq);
  std::memcpy(Hybrid, Lines, 36 * sizeof(float));
  for (int b = MixedShortStart; b < 13; ++b) {
    const int w = s[b + 1] - s[b];
    for (int f = 0; f < w; ++f)
      for (int Window = 0; Window < 3; ++Window)
        Hybrid[3 * s[b] + 3 * f + Window] = Lines[3 * s[b] + Window * w + f];
  }
}

namespace {
// The back end runs on vectors of neighbouring subbands (or of neighbouring butterflies): 8
// lanes where AVX2 is there, else 4. Each lane does the very operations of the one-subband
// form, so both widths give the same bits. The types alias floats like the intrinsics' types.
typedef float TLanes8 __attribute__((vector_size(32), may_alias));
typedef float TLanes4 __attribute__((vector_size(16), may_alias));

template <class V> constexpr int LaneCount = sizeof(V) / sizeof(float);
template <class V> using TLaneMask = decltype(V{} < V{}); // 0 or -1 per lane

// Vectors pass by reference only: these are inlined into functions of either instruction set.
template <class V> [[gnu::always_inline]] inline void LoadLanes(V& v, const float* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <class V> [[gnu::always_inline]] inline void StoreLanes(float* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}
template <class V> [[gnu::always_inline]] inline void Reverse(V& v) {
  if constexpr (LaneCount<V> == 8)
    v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
  else
    v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// Boundary at b: lines b+10..b+17 against b+18..b+25, the pairs k = 0..7 one lane each.
template <class V> [[gnu::always_inline]] inline void AntiAliasLanes(float* Lines, int Limit) {
  constexpr int N = LaneCount<V>;
  for (int b = 0; b < Limit; b += 18)
    for (int k = 0; k < 8; k += N) {
      float* UpperAt = Lines + b + 18 - k - N; // lanes hold k + N - 1 down to k
      float* LowerAt = Lines + b + 18 + k;
      V Upper, Lower, Cs, Ca;
      LoadLanes(Upper, UpperAt);
      LoadLanes(Lower, LowerAt);
      LoadLanes(Cs, AliasCs + k);
      LoadLanes(Ca, AliasCa + k);
      Reverse(Upper);
      V NewUpper = Upper * Cs - Lower * Ca;
      const V NewLower = Lower * Cs + Upper * Ca;
      Reverse(NewUpper);
      StoreLanes(UpperAt, NewUpper);
      StoreLanes(LowerAt, NewLower);
    }
}

// Four vectors of four lines (one subband each) into four vectors of one line each.
[[gnu::always_inline]] inline void Transpose4(const TLanes4* q, TLanes4* Row) {
  const TLanes4 ab0 = __builtin_shufflevector(q[0], q[1], 0, 4, 1, 5);
  const TLanes4 ab1 = __builtin_shufflevector(q[0], q[1], 2, 6, 3, 7);
  const TLanes4 cd0 = __builtin_shufflevector(q[2], q[3], 0, 4, 1, 5);
  const TLanes4 cd1 = __builtin_shufflevector(q[2], q[3], 2, 6, 3, 7);
  Row[0] = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
  Row[1] = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
  Row[2] = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
  Row[3] = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// Eight vectors of eight lines (one subband each) into eight vectors of one line each; with
// Last2, only the last two lines are wanted.
template <bool Last2>
[[gnu::always_inline]] inline void Transpose8(const TLanes8* r, TLanes8* Row) {
  TLanes8 u[8];
#pragma GCC unroll 2
  for (int j = 0; j < 8; j += 4) {
    const TLanes8 t0 = __builtin_shufflevector(r[j], r[j + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    const TLanes8 t1 = __builtin_shufflevector(r[j], r[j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    const TLanes8 t2 = __builtin_shufflevector(r[j + 2], r[j + 3], 0, 8, 1, 9, 4, 12, 5, 13);
    const TLanes8 t3 = __builtin_shufflevector(r[j + 2], r[j + 3], 2, 10, 3, 11, 6, 14, 7, 15);
    // Lines m and m + 4 of four subbands, in the two halves.
    if (!Last2) {
      u[j] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
      u[j + 1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    }
    u[j + 2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    u[j + 3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
  }
#pragma GCC unroll 4
  for (int m = Last2 ? 2 : 0; m < 4; ++m) {
    if (!Last2) Row[m] = __builtin_shufflevector(u[m], u[m + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    Row[m + 4] = __builtin_shufflevector(u[m], u[m + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// x[k] := line k of the subbands of a group that starts at Lines, subband j in lane j.
template <class V> [[gnu::always_inline]] inline void LoadSubbands(const float* Lines, V (&x)[18]) {
  constexpr int N = LaneCount<V>;
  V r[N], Row[N];
#pragma GCC unroll 4
  for (int k = 0; k < 16; k += N) {
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
      LoadLanes(r[j], Lines + 18 * j + k);
    if constexpr (N == 8)
      Transpose8<false>(r, x + k);
    else
      Transpose4(r, x + k);
  }
  // Lines 16 and 17 from loads that end at line 17, inside the subband.
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j)
    LoadLanes(r[j], Lines + 18 * j + 18 - N);
  if constexpr (N == 8)
    Transpose8<true>(r, Row);
  else
    Transpose4(r, Row);
  x[16] = Row[N - 2];
  x[17] = Row[N - 1];
}

// How many lanes of a mask are set.
template <class V> [[gnu::always_inline]] inline int CountLanes(const TLaneMask<V>& m) {
  TLaneMask<V> t = m;
  if constexpr (LaneCount<V> == 8) {
    t += __builtin_shufflevector(t, t, 4, 5, 6, 7, 0, 1, 2, 3);
    t += __builtin_shufflevector(t, t, 2, 3, 0, 1, 6, 7, 4, 5);
    t += __builtin_shufflevector(t, t, 1, 0, 3, 2, 5, 4, 7, 6);
  } else {
    t += __builtin_shufflevector(t, t, 2, 3, 0, 1);
    t += __builtin_shufflevector(t, t, 1, 0, 3, 2);
  }
  return -t[0];
}

// Where the transform outputs of a group go: slot k := output k + Overlap[k], Overlap[k] :=
// output 18 + k, except in Silent lanes (with Blend), which hand out the overlap and leave
// zero; the odd slots then get the frequency inversion. Output k must come before 18 + k.
template <class V, bool Blend> struct TOverlapOutput {
  using TMask = TLaneMask<V>;
  TMask Silent, OddLanes;
  float* Slots;
  float* Overlap;
  [[gnu::always_inline]] void operator()(int i, const V& v) const {
    if (i < 18) {
      V p;
      LoadLanes(p, Overlap + 32 * i);
      V o = v + p;
      if constexpr (Blend) o = Silent ? p : o;
      if (i & 1) o = (V)((TMask)o ^ OddLanes);
      StoreLanes(Slots + 32 * i, o);
    } else {
      V Tail = v;
      if constexpr (Blend) Tail = Silent ? V{} : Tail;
      StoreLanes(Overlap + 32 * (i - 18), Tail);
    }
  }
};

// The transform of each lane's subband with block type Type into Out.
template <class V, class TOut>
[[gnu::always_inline]] inline void TransformLanes(V* x, const TOut& Out, int Type) {
  using namespace InvMDCTLanes;
  if (Type == 2) {
    V y[36];
    ShortBlocks(x, y);
#pragma GCC unroll 36
    for (int i = 0; i < 36; ++i)
      Out(i, y[i]);
  } else {
    LongBlock(x, Out, reinterpret_cast<const V*>(LaneWindows<LaneCount<V>>.Row[Type & 3]));
  }
}

// A group of lanes whose lines are x; Lane holds the lane numbers.
template <class V, class TOut>
[[gnu::always_inline]] inline void GroupLanes(V* x, const TOut& Out, const TLaneMask<V>& Lane,
                                              const TLayerIIIGranuleInfo& Granule, bool First) {
  if (First && Granule.window_switching_flag == 1 && Granule.mixed_block_flag == 1) {
    // The two lowest subbands of a mixed block are long blocks of type 0.
    V Long[18], y[36], yLong[36];
    for (int k = 0; k < 18; ++k)
      Long[k] = x[k];
    TransformLanes(Long, InvMDCTLanes::TOutputArray<V>{yLong}, 0);
    TransformLanes(x, InvMDCTLanes::TOutputArray<V>{y}, Granule.block_type);
    for (int i = 0; i < 36; ++i)
      Out(i, Lane < 2 ? yLong[i] : y[i]);
  } else {
    TransformLanes(x, Out, Granule.block_type);
  }
}

// The previous tail out, zero left (the transform of silence is silence).
template <class V>
[[gnu::always_inline]] inline void SilentLanes(const TLaneMask<V>& OddLanes, float* Slots,
                                               float* Overlap) {
  using TMask = TLaneMask<V>;
#pragma GCC unroll 18
  for (int k = 0; k < 18; ++k) {
    V p;
    LoadLanes(p, Overlap + 32 * k);
    if (k & 1) p = (V)((TMask)p ^ OddLanes);
    StoreLanes(Slots + 32 * k, p);
    StoreLanes(Overlap + 32 * k, V{});
  }
}

template <class V>
[[gnu::always_inline]] inline void HybridLanes(const float* Lines, float* Slots, float* Overlap,
                                               const TLayerIIIGranuleInfo& Granule, int Subbands,
                                               int OverlapSubbands) {
  constexpr int N = LaneCount<V>;
  using TMask = TLaneMask<V>;
  TMask Lane{};
  for (int l = 0; l < N; ++l)
    Lane[l] = l;
  // Frequency inversion: the sign bit of the odd subbands (a group starts at an even one).
  const TMask OddLanes = (Lane & 1) << 31;
  for (int sb = 0; sb < 32; sb += N) {
    float* Out = Slots + sb;
    float* Prev = Overlap + sb;
    if (sb >= Subbands && sb >= OverlapSubbands) {
      // Silence on silence: zeros out (frequency inversion included), the overlap stays zero.
#pragma GCC unroll 18
      for (int k = 0; k < 18; ++k)
        StoreLanes(Out + 32 * k, (k & 1) ? (V)OddLanes : V{});
      continue;
    }
    if (sb >= Subbands) {
      SilentLanes<V>(OddLanes, Out, Prev);
      continue;
    }
    V x[18];
    LoadSubbands(Lines + 18 * sb, x);
    TMask Bits = (TMask)x[0];
    for (int k = 1; k < 18; ++k)
      Bits |= (TMask)x[k];
    // Silent lanes: every line +0 or -0, or beyond Subbands.
    const TMask Silent = ((Bits << 1) == 0) | (Lane >= Subbands - sb);
    const int SilentCount = CountLanes<V>(Silent);
    if (SilentCount == N)
      SilentLanes<V>(OddLanes, Out, Prev);
    else if (SilentCount == 0)
      GroupLanes(x, TOverlapOutput<V, false>{Silent, OddLanes, Out, Prev}, Lane, Granule, sb == 0);
    else
      GroupLanes(x, TOverlapOutput<V, true>{Silent, OddLanes, Out, Prev}, Lane, Granule, sb == 0);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void AntiAliasAVX2(float* Lines, int Limit) {
  AntiAliasLanes<TLanes8>(Lines, Limit);
}
__attribute__((target("avx2,fma"))) void HybridAVX2(const float* Lines, float* Slots,
                                                    float* Overlap,
                                                    const TLayerIIIGranuleInfo& Granule,
                                                    int Subbands, int OverlapSubbands) {
  HybridLanes<TLanes8>(Lines, Slots, Overlap, Granule, Subbands, OverlapSubbands);
}
#endif
} // namespace

namespace {
// Single lines from the top down.
int32_t SoundingTail(const float* Lines, int32_t Count) {
  for (; Count > 0; --Count) {
    uint32_t Bits;
    std::memcpy(&Bits, Lines + Count - 1, sizeof Bits);
    if (Bits != 0) break;
  }
  return Count;
}

// Blocks of four vectors from the top down, then vectors; the count stays a whole number of
// vectors above the last sounding one (enough for a bound).
#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) int32_t SoundingAVX2(const float* Lines, int32_t Count) {
  auto At = [Lines](int32_t i) __attribute__((target("avx2,fma"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Lines + i));
  };
  for (; Count >= 32; Count -= 32) {
    const int32_t i = Count - 32;
    const __m256i v =
        _mm256_or_si256(_mm256_or_si256(At(i), At(i + 8)), _mm256_or_si256(At(i + 16), At(i + 24)));
    if (!_mm256_testz_si256(v, v)) break;
  }
  for (; Count >= 8; Count -= 8) {
    const __m256i v = At(Count - 8);
    if (!_mm256_testz_si256(v, v)) return Count;
  }
  return SoundingTail(Lines, Count);
}
int32_t SoundingSSE2(const float* Lines, int32_t Count) {
  for (; Count >= 4; Count -= 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Lines + Count - 4));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) != 0xFFFF) return Count;
  }
  return SoundingTail(Lines, Count);
}
#endif
} // namespace

int32_t SoundingLines(const float* Lines, int32_t Count, TSimd Simd) {
#if defined(__x86_64__)
  return Simd == TSimd::Avx2Fma ? SoundingAVX2(Lines, Count) : SoundingSSE2(Lines, Count);
#else
  (void)Simd;
  return SoundingTail(Lines, Count);
#endif
}

void AntiAlias(float* Lines, const TLayerIIIGranuleInfo& Granule, int32_t NonZero, TSimd Simd) {
  if (IsShortBlock(Granule)) return;
  // A butterfly over lines b+10..b+25 that are all +0 leaves them +0: stop at the first one.
  int Limit = IsMixedBlock(Granule) ? 18 : 558;
  if (NonZero - 10 < Limit) Limit = NonZero - 10;
#if defined(__x86_64__)
  if (Simd == TSimd::Avx2Fma) return AntiAliasAVX2(Lines, Limit);
#endif
  (void)Simd;
  AntiAliasLanes<TLanes4>(Lines, Limit);
}

void Hybrid(const float* Lines, float* Slots, float* Overlap, const TLayerIIIGranuleInfo& Granule,
            int Subbands, int OverlapSubbands, TSimd Simd) {
#if defined(__x86_64__)
  if (Simd == TSimd::Avx2Fma)
    return HybridAVX2(Lines, Slots, Overlap, Granule, Subbands, OverlapSubbands);
#endif
  (void)Simd;
  HybridLanes<TLanes4>(Lines, Slots, Overlap, Granule, Subbands, OverlapSubbands);
}

void HandOver(const float* Slots, int Ch, uint8_t ChannelSelect, TSynthesisFilter& Filter0,
              TSynthesisFilter& Filter1, TOBuffer& Sink) {
  TSynthesisFilter& Filter = Ch == 0 || ChannelSelect == 2 ? Filter0 : Filter1;
  for (int k = 0; k < 18; ++k)
    Filter.CalculatePCMSamples(Slots + 32 * k, Sink);
}
