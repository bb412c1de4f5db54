// TLayerIII_Decoder: side information, main data through the reservoir, requantisation, stereo
// processing, and the hybrid filter bank that feeds the synthesis filters.
#include "decoder/Layer3.h"

#include <cmath>
#include <cstring>

#include "decoder/Huffman.h"
#include "decoder/InvMDT.h"
#include "decoder/L3Tables.h"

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
    // Whole words of the body at a time (each word's bytes gathered before they are stored, or
    // the byte stores would make every byte a load of its own), then runs of bytes into the ring.
    uint8_t Body[TBitStream::BufferBytes];
    for (int32_t j = Start / 4; j < (Start + InBody + 3) / 4; ++j) {
      uint8_t Word[4];
      for (int32_t c = 0; c < 4; ++c)
        Word[c] = FStream.BodyByte(j << 2 | c);
      std::memcpy(Body + 4 * j, Word, sizeof Word);
    }
    r.PutBytes(InBody, [&](int32_t k, int32_t n, uint8_t* To) {
      std::memcpy(To, Body + Start + k, static_cast<size_t>(n));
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
  const uint16_t* Quads = HuffmanTables[32 + (g.count1table_select & 1)].Branches;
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

void TLayerIII_Decoder::Requantize(float* Lines, int Ch, int Gr) {
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[Ch].gr[Gr];
  const TLayerIIIScaleFactors& sf = FScaleFac[Ch];
  const int32_t N = FNonZero[Ch];
  const float Gain =
      static_cast<float>(std::pow(2.0L, static_cast<long double>(g.global_gain - 210) * 0.25L));
  const int32_t* Values = FValues;

  // Lines From..To-1 (those below N) share one scale-factor factor: gain times |v|^(4/3) with
  // v's sign, then the factor, each product rounded to single.
  auto Scale = [&](int32_t From, int32_t To, int32_t Index) {
    const float Factor = HalfPowers[Index < 128 ? Index : 127]; // the field widths keep it below 91
    if (To > N) To = N;
    for (int32_t i = From; i < To; ++i) {
      const int32_t v = Values[i];
      if (v == 0) {
        Lines[i] = 0.0f; // what the products below give: gain and factor are positive
        continue;
      }
      const int32_t a = v < 0 ? -v : v;
      // Escaped values reach 15 + 8191, beyond the table.
      const float p = a < 8192 ? PowerTable[a]
                               : static_cast<float>(std::pow(static_cast<double>(a), 4.0 / 3.0));
      const float t = Gain * p;
      Lines[i] = (v < 0 ? -t : t) * Factor;
    }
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
  for (int32_t j = 0; j < 22 && l[j] < LongEnd && l[j] < N; ++j)
    Scale(l[j], l[j + 1] < LongEnd ? l[j + 1] : LongEnd, (sf.scalefac_l[j] + Pre[j]) << Shift);
  for (int32_t j = FirstShort; j < 13 && 3 * s[j] < N; ++j) {
    const int32_t Width = s[j + 1] - s[j];
    for (int32_t w = 0; w < 3; ++w) {
      const int32_t From = 3 * s[j] + w * Width;
      Scale(From, From + Width, 4 * g.subblock_gain[w] + (sf.scalefac_s[w][j] << Shift));
    }
  }
  for (int32_t i = N; i < 576; ++i)
    Lines[i] = 0.0f;
}

void TLayerIII_Decoder::SetIntensityFactors(int Position, int Scale, int i) {
  if (Position == 0) {
    FIntensityK[0][i] = 1.0f;
    FIntensityK[1][i] = 1.0f;
  } else if (Position & 1) {
    FIntensityK[0][i] = IntensityPowers[Scale][(Position + 1) / 2];
    FIntensityK[1][i] = 1.0f;
  } else {
    FIntensityK[0][i] = 1.0f;
    FIntensityK[1][i] = IntensityPowers[Scale][Position / 2];
  }
}

void TLayerIII_Decoder::ProcessStereo(int Gr) {
  if (FChannels == 1) {
    std::memcpy(FStereo[0], FRequantized[0], sizeof FStereo[0]);
    return;
  }
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[0].gr[Gr];
  const bool Joint = FHeader.Mode == 1;
  const bool MS = Joint && (FHeader.ModeExtension & 2) != 0;
  const bool IS = Joint && (FHeader.ModeExtension & 1) != 0;
  const bool LSF = FHeader.Version == 0;
  const int Scale = g.scalefac_compress & 1;
  const float* Right = FRequantized[1];
  const TLayerIIIScaleFactors& sf = FScaleFac[1];
  const int32_t* l = BandRow(FSFreq);
  const int32_t* s = ShortBands(FSFreq);

  int32_t Positions[576];
  float Ratios[576];
  if (IS)
    for (int32_t& p : Positions)
      p = 7;

  auto Set = [&](int i, int p) {
    // MPEG-1 positions 7..15 are the illegal position: such bands are not intensity-coded.
    if (!LSF && p > 7) p = 7;
    Positions[i] = p;
    if (p == 7) return;
    if (LSF)
      SetIntensityFactors(p, Scale, i);
    else
      Ratios[i] = IntensityRatios[p];
  };
  auto Copy = [&](int i, int From) {
    Positions[i] = Positions[From];
    FIntensityK[0][i] = FIntensityK[0][From];
    FIntensityK[1][i] = FIntensityK[1][From];
    if (Positions[From] != 7) Ratios[i] = Ratios[From];
  };
  // Short-band windows from the top down to First; returns the highest band with a non-zero
  // right-channel line in window w, or First - 1.
  auto HighestShortBand = [&](int w, int First) {
    for (int b = 12; b >= First; --b) {
      const int Width = s[b + 1] - s[b];
      const int Start = 3 * s[b] + w * Width;
      for (int i = Start + Width - 1; i >= Start; --i)
        if (Right[i] != 0.0f) return b;
    }
    return First - 1;
  };
  auto SetShortWindow = [&](int w, int From) {
    for (int b = From; b < 12; ++b) {
      const int Width = s[b + 1] - s[b];
      const int Start = 3 * s[b] + w * Width;
      for (int i = Start; i < Start + Width; ++i)
        Set(i, sf.scalefac_s[w][b]);
    }
    const int Width11 = s[12] - s[11], Width12 = s[13] - s[12];
    const int First11 = 3 * s[11] + w * Width11;
    const int Start12 = 3 * s[12] + w * Width12;
    for (int i = Start12; i < Start12 + Width12; ++i)
      Copy(i, First11);
  };
  auto SetLongBands = [&](int Highest, int LastBand) {
    int k = 0;
    while (k < 22 && l[k] <= Highest)
      ++k;
    for (int b = k; b <= LastBand; ++b)
      for (int i = l[b]; i < l[b + 1]; ++i)
        Set(i, sf.scalefac_l[b]);
  };
  auto HighestLine = [&](int Last) {
    for (int i = Last; i >= 0; --i)
      if (Right[i] != 0.0f) return i;
    return -1;
  };

  if (IS) {
    if (IsShortBlock(g)) {
      for (int w = 0; w < 3; ++w)
        SetShortWindow(w, HighestShortBand(w, 0) + 1);
    } else if (IsMixedBlock(g)) {
      int MaxBand = MixedShortStart;
      for (int w = 0; w < 3; ++w) {
        const int b = HighestShortBand(w, MixedShortStart);
        SetShortWindow(w, b + 1);
        if (b + 1 > MaxBand) MaxBand = b + 1;
      }
      if (MaxBand == MixedShortStart) SetLongBands(HighestLine(53), MixedLongBands(FSFreq) - 1);
    } else {
      const int Highest = HighestLine(575);
      SetLongBands(Highest < 0 ? 0 : Highest, 20);
      for (int i = l[21]; i < 576; ++i)
        Copy(i, l[20]);
    }
  }

  const float* L = FRequantized[0];
  const float* R = FRequantized[1];
  if (!IS) {
    // No intensity: every line is mid/side or plain.
    if (MS) {
      for (int i = 0; i < 576; ++i) {
        FStereo[0][i] = (L[i] + R[i]) * 0.707106781f;
        FStereo[1][i] = (L[i] - R[i]) * 0.707106781f;
      }
    } else {
      std::memcpy(FStereo[0], L, sizeof FStereo[0]);
      std::memcpy(FStereo[1], R, sizeof FStereo[1]);
    }
    return;
  }
  for (int i = 0; i < 576; ++i) {
    if (Positions[i] == 7) {
      if (MS) {
        FStereo[0][i] = (L[i] + R[i]) * 0.707106781f;
        FStereo[1][i] = (L[i] - R[i]) * 0.707106781f;
      } else {
        FStereo[0][i] = L[i];
        FStereo[1][i] = R[i];
      }
    } else if (LSF) {
      FStereo[0][i] = L[i] * FIntensityK[0][i];
      FStereo[1][i] = L[i] * FIntensityK[1][i];
    } else {
      FStereo[1][i] = L[i] / (1.0f + Ratios[i]);
      FStereo[0][i] = FStereo[1][i] * Ratios[i];
    }
  }
}

void TLayerIII_Decoder::Downmix() {
  for (int i = 0; i < 576; ++i)
    FStereo[0][i] = (FStereo[0][i] + FStereo[1][i]) * 0.5f;
}

void TLayerIII_Decoder::OutputChannel(int Ch, int Gr, int32_t Lines) {
  const TLayerIIIGranuleInfo& g = FSideInfo->ch[Ch].gr[Gr];
  Reorder(FStereo[Ch], FHybrid, g, FSFreq);
  AntiAlias(FHybrid, g, Lines);
  // Short-block reordering moves lines within their band and alias reduction 8 lines across a
  // subband boundary: subbands beyond both carry only zeros.
  if (g.window_switching_flag == 1 && g.block_type == 2) Lines = 576;
  const int32_t Subbands = (Lines + 8 + 17) / 18;
  Hybrid(FHybrid, FOverlap[Ch], g, Subbands < 32 ? Subbands : 32);
  FrequencyInversion(FHybrid);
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
      std::memset(FStereo, 0, sizeof FStereo);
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
    // Lines that may be non-zero after stereo processing, which mixes the channels.
    int32_t Lines = FNonZero[0];
    if (FChannels == 2 && FNonZero[1] > Lines) Lines = FNonZero[1];
    if (Damaged) Lines = 0;
    for (int Ch = FFirstChannel; Ch <= FLastChannel; ++Ch)
      OutputChannel(Ch, Gr, Lines);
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

void AntiAlias(float* Hybrid, const TLayerIIIGranuleInfo& Granule, int32_t Lines) {
  if (IsShortBlock(Granule)) return;
  // A butterfly over lines b+10..b+25 that are all +0 leaves them +0: stop at the first one.
  int Limit = IsMixedBlock(Granule) ? 18 : 558;
  if (Lines - 10 < Limit) Limit = Lines - 10;
  for (int b = 0; b < Limit; b += 18) {
    for (int k = 0; k < 8; ++k) {
      const float Upper = Hybrid[b + 17 - k];
      const float Lower = Hybrid[b + 18 + k];
      Hybrid[b + 17 - k] = Upper * AliasCs[k] - Lower * AliasCa[k];
      Hybrid[b + 18 + k] = Lower * AliasCs[k] + Upper * AliasCa[k];
    }
  }
}

void Hybrid(float* Hybrid, float* Overlap, const TLayerIIIGranuleInfo& Granule, int Subbands) {
  float Out[36];
  for (int sb = 0; sb < 32; ++sb) {
    float* Lines = Hybrid + 18 * sb;
    float* Prev = Overlap + 18 * sb;
    uint32_t Bits = 0; // the magnitudes' bits: zero when every line is +0 or -0
    for (int k = 0; k < 18 && sb < Subbands; ++k) {
      uint32_t b;
      std::memcpy(&b, Lines + k, sizeof b);
      Bits |= b << 1;
    }
    if (Bits == 0) {
      // The transform of silence is silence: only the previous tail comes out.
      for (int k = 0; k < 18; ++k) {
        Lines[k] = Prev[k];
        Prev[k] = 0.0f;
      }
      continue;
    }
    const int BlockType =
        Granule.window_switching_flag == 1 && Granule.mixed_block_flag == 1 && sb < 2
            ? 0
            : Granule.block_type;
    InvMDCT(Lines, Out, BlockType);
    for (int k = 0; k < 18; ++k) {
      Lines[k] = Out[k] + Prev[k];
      Prev[k] = Out[18 + k];
    }
  }
}

void FrequencyInversion(float* Hybrid) {
  for (int sb = 1; sb < 32; sb += 2)
    for (int k = 1; k < 18; k += 2)
      Hybrid[18 * sb + k] = -Hybrid[18 * sb + k];
}

void HandOver(const float* Hybrid, int Ch, uint8_t ChannelSelect, TSynthesisFilter& Filter0,
              TSynthesisFilter& Filter1, TOBuffer& Sink) {
  TSynthesisFilter& Filter = Ch == 0 || ChannelSelect == 2 ? Filter0 : Filter1;
  for (int k = 0; k < 18; ++k) {
    for (int sb = 0; sb < 32; ++sb)
      Filter.InputSample(sb, Hybrid[18 * sb + k]);
    Filter.CalculatePCMSamples(Sink);
  }
}
