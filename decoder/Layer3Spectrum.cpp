// SPDX-License-Identifier: MIT
// Layer III spectrum: the Huffman-coded big values and count-1 quadruples of one granule.
#include "decoder/Layer3.h"

#include "decoder/Huffman.h"
#include "decoder/L3Tables.h"

// Not inlined into the frame loop: its codeword loops get the registers to themselves.
__attribute__((noinline)) int32_t ReadSpectrum(TBitReserve& r, const TLayerIIIGranuleInfo& g,
                                               int32_t Part2Start, int SFreq,
                                               TLayerIIISpectrum& Spectrum) {
  int32_t* Values = Spectrum.Values;
  const int32_t End = Part2Start + g.part2_3_length;
  const int32_t* l = BandRow(SFreq);
  int32_t Region1, Region2;
  if (g.window_switching_flag == 1 && g.block_type == 2) {
    // Region 0 is short bands 0..2 of every window: lines 0..35, but 0..71 at 8 kHz.
    Region1 = 3 * ShortBands(SFreq)[3];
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
        Values[i] = x;
        Values[i + 1] = y;
      }
      continue;
    }
    if (Table.LinBits > 0)
      HuffmanPairs<true>(Table, Values, i, Stop, r);
    else
      HuffmanPairs<false>(Table, Values, i, Stop, r);
    i += (Stop - i + 1) & ~1;
    x = Values[i - 2];
    y = Values[i - 1];
  }
  // The big values running past the granule's end mean its data is not what the side
  // information says.
  Spectrum.Misfit = r.TotalBits() > End;
  const THuffmanTable& Quads = HuffmanTables[32 + (g.count1table_select & 1)];
  TBitCursor Bits(r);
  for (; i <= 572 && Bits.TotalBits() < End; i += 4) {
    int32_t* Quad = Values + i; // v, w, x, y
    Bits.Use(HuffmanQuadBits(Quads, Bits.Window(HuffmanMostQuadBits), Quad[2], Quad[3], Quad[0],
                             Quad[1]));
  }
  if (i == 574 && Bits.TotalBits() < End) {
    // A quadruple starting at line 574 keeps only the values that fit.
    Bits.Use(HuffmanQuadBits(Quads, Bits.Window(HuffmanMostQuadBits), x, y, v, w));
    Values[i] = v;
    Values[i + 1] = w;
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
  // Beyond what this and the last spectrum wrote the values are zeros already.
  const int32_t ZerosFrom = Written > Spectrum.End ? Written : Spectrum.End;
  for (int k = i; k < ZerosFrom; ++k)
    Values[k] = 0;
  Spectrum.End = i;
  return i;
}
