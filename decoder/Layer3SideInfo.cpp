// SPDX-License-Identifier: MIT
// Layer III side information, the main data through the bit reservoir, and the scale factors
// (MPEG-1 and the MPEG-2 low rates).
#include "decoder/Layer3.h"

#include <cstring>

#include "decoder/L3Tables.h"

// MPEG-1 two channels / one channel, MPEG-2 two / one.
int SideInfoBytes(bool LSF, int Channels) {
  return LSF ? (Channels == 1 ? 9 : 17) : (Channels == 1 ? 17 : 32);
}

namespace {

void ReadGranuleInfo(TBitStream& Stream, TLayerIIIGranuleInfo& g, bool LSF, bool& Damaged) {
  // Neighbouring fields are read together (GetBits takes up to 17 bits) and split.
  auto Field = [](uint32_t Bits, int Shift, int Width) {
    return static_cast<int32_t>(Bits >> Shift & ((1u << Width) - 1));
  };
  g.part2_3_length = static_cast<int32_t>(Stream.GetBits(12));
  const uint32_t Gains = Stream.GetBits(17);
  g.big_values = Field(Gains, 8, 9);
  g.global_gain = Field(Gains, 0, 8);
  const uint32_t Compress = Stream.GetBits(LSF ? 10 : 5);
  g.scalefac_compress = Field(Compress, 1, LSF ? 9 : 4);
  g.window_switching_flag = Field(Compress, 0, 1);
  if (g.window_switching_flag == 1) {
    const uint32_t Tables = Stream.GetBits(13);
    g.block_type = Field(Tables, 11, 2);
    g.mixed_block_flag = Field(Tables, 10, 1);
    g.table_select[0] = Field(Tables, 5, 5);
    g.table_select[1] = Field(Tables, 0, 5);
    const uint32_t SubblockGains = Stream.GetBits(9);
    for (int w = 0; w < 3; ++w)
      g.subblock_gain[w] = Field(SubblockGains, 6 - 3 * w, 3);
    if (g.block_type == 0) {
      Damaged = true;
      return;
    }
    g.region0_count = g.block_type == 2 && g.mixed_block_flag == 0 ? 8 : 7;
    g.region1_count = 20 - g.region0_count;
  } else {
    const uint32_t Tables = Stream.GetBits(15);
    for (int k = 0; k < 3; ++k)
      g.table_select[k] = Field(Tables, 10 - 5 * k, 5);
    const uint32_t Regions = Stream.GetBits(7);
    g.region0_count = Field(Regions, 3, 4);
    g.region1_count = Field(Regions, 0, 3);
    g.block_type = 0;
  }
  const uint32_t Flags = Stream.GetBits(LSF ? 2 : 3);
  if (!LSF) g.preflag = Field(Flags, 2, 1);
  g.scalefac_scale = Field(Flags, 1, 1);
  g.count1table_select = Field(Flags, 0, 1);
}
} // namespace

bool ReadSideInfo(TBitStream& Stream, bool LSF, int Channels, TLayerIIISideInfo& si) {
  bool Damaged = false;
  if (!LSF) {
    si.main_data_begin = static_cast<int32_t>(Stream.GetBits(9));
    si.private_bits = static_cast<int32_t>(Stream.GetBits(Channels == 1 ? 5 : 3));
    for (int ch = 0; ch < Channels; ++ch) {
      const uint32_t Flags = Stream.GetBits(4);
      for (int k = 0; k < 4; ++k)
        si.ch[ch].scfsi[k] = static_cast<int32_t>(Flags >> (3 - k) & 1);
    }
    for (int gr = 0; gr < 2 && !Damaged; ++gr)
      for (int ch = 0; ch < Channels && !Damaged; ++ch)
        ReadGranuleInfo(Stream, si.ch[ch].gr[gr], false, Damaged);
  } else {
    si.main_data_begin = static_cast<int32_t>(Stream.GetBits(8));
    si.private_bits = static_cast<int32_t>(Stream.GetBits(Channels == 1 ? 1 : 2));
    for (int ch = 0; ch < Channels && !Damaged; ++ch)
      ReadGranuleInfo(Stream, si.ch[ch].gr[0], true, Damaged);
  }
  return !Damaged;
}

bool AppendMainData(const TBitStream& Stream, const THeader& Header, int Channels,
                    int32_t main_data_begin, int32_t Held, TBitReserve& r, int32_t& FrameStart) {
  const int32_t Slots = Held < Header.Slots ? Held : Header.Slots;
  // The main data follows the CRC word and the side information, byte-aligned in the body.
  const int32_t Start =
      (Header.ProtectionBit == 0 ? 2 : 0) + SideInfoBytes(Header.Version == 0, Channels);
  // Bytes past the body buffer are zeros.
  const int32_t InBody =
      Slots < TBitStream::BufferBytes - Start ? Slots : TBitStream::BufferBytes - Start;
  if (InBody > 0) {
    // The stream by value: the byte stores could reach a reference held in memory, and would
    // then reload it for every byte instead of copying the run in vectors.
    const TBitStream* Body = &Stream;
    r.PutBytes(InBody, [Body, Start](int32_t k, int32_t n, uint8_t* To) {
      for (int32_t j = 0; j < n; ++j)
        To[j] = Body->BodyByte(Start + k + j);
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
  const int32_t Discard = FrameStart - MainDataEnd - main_data_begin;
  FrameStart += Slots > 0 ? Slots : 0;
  if (Discard < 0) return false;
  if (MainDataEnd > TBitReserve::Size) {
    FrameStart -= TBitReserve::Size;
    r.RewindBytes(TBitReserve::Size);
  }
  r.ReadBits(8 * static_cast<uint32_t>(Discard)); // drop the bytes before this frame's data
  return true;
}

void ReadScaleFactors(TBitReserve& r, const TLayerIIIGranuleInfo& g, const int32_t (&scfsi)[4],
                      int Gr, TLayerIIIScaleFactors& sf) {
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
      if (scfsi[k] != 0 && Gr != 0) continue;
      const uint32_t Length = k < 2 ? slen1 : slen2;
      for (int b = Groups[k]; b < Groups[k + 1]; ++b)
        sf.scalefac_l[b] = static_cast<int32_t>(r.ReadBits(Length));
    }
    sf.scalefac_l[21] = 0;
    sf.scalefac_l[22] = 0;
  }
}

namespace {
// What ReadLSFScaleData leaves: the raw values in stream order, and the largest value each one's
// length can hold.
struct TLSFScaleData {
  int32_t Values[45];
  int32_t Largest[45];
};

// Lengths of the four partitions from scalefac_compress, then the raw values.
void ReadLSFScaleData(TBitReserve& Reserve, TLayerIIIGranuleInfo& g, bool IntensityRight,
                      TLSFScaleData& Data) {
  const int32_t sfc = g.scalefac_compress;
  const int BlockTypeNumber = g.block_type == 2 ? (g.mixed_block_flag == 0 ? 1 : 2) : 0;
  int32_t slen[4] = {0, 0, 0, 0};
  int BlockNumber = 0;
  g.preflag = 0;
  if (IntensityRight) {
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
  for (int32_t k = 0; k < 45; ++k)
    Data.Values[k] = 0, Data.Largest[k] = 0;
  int n = 0;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < NrOfSfbBlock[BlockNumber][BlockTypeNumber][i]; ++k, ++n) {
      const uint32_t Length = static_cast<uint32_t>(slen[i]);
      Data.Values[n] = Length == 0 ? 0 : static_cast<int32_t>(Reserve.ReadBits(Length));
      Data.Largest[n] = static_cast<int32_t>((1u << Length) - 1);
    }
}

} // namespace

void ReadLSFScaleFactors(TBitReserve& Reserve, TLayerIIIGranuleInfo& g, bool IntensityRight,
                         int SFreq, TLayerIIIScaleFactors& sf) {
  TLSFScaleData Data; // per call: decoders of several players run at once
  ReadLSFScaleData(Reserve, g, IntensityRight, Data);
  for (int b = 0; b < 23; ++b)
    sf.scalefac_l[b] = 0, sf.is_pos_illegal_l[b] = 0;
  for (int b = 0; b < 13; ++b) {
    sf.is_pos_illegal_s[b] = 0;
    for (int w = 0; w < 3; ++w)
      sf.scalefac_s[w][b] = 0;
  }
  int n = 0;
  auto Long = [&](int Bands) {
    for (int b = 0; b < Bands; ++b, ++n)
      sf.scalefac_l[b] = Data.Values[n], sf.is_pos_illegal_l[b] = Data.Largest[n];
  };
  if (g.window_switching_flag == 1 && g.block_type == 2) {
    // The long part of an MPEG-2 mixed block is long bands 0..5 (lines 0..35).
    if (g.mixed_block_flag == 1) Long(MixedLongBands(SFreq));
    // A band's three windows lie in one partition.
    for (int b = g.mixed_block_flag == 1 ? MixedShortStart : 0; b < 12; ++b) {
      sf.is_pos_illegal_s[b] = Data.Largest[n];
      for (int w = 0; w < 3; ++w, ++n)
        sf.scalefac_s[w][b] = Data.Values[n];
    }
  } else {
    Long(21);
  }
}
