# SPDX-License-Identifier: MIT
"""Layer III band tables: scale-factor bands, scale-factor lengths, partitions, pre-emphasis
and the short-block reordering derived from the bands."""
import csv
import pathlib

from _common import read_csv, header, c_list

OUTPUT = "decoder/generated/L3Bands.inc"

# Row order of ScaleFactorBands: the header's SampleFrequency, plus 3 for MPEG-1 and 6 for
# MPEG-2.5.
ROWS = (22050, 24000, 16000, 44100, 48000, 32000, 11025, 12000, 8000)
# MPEG-2.5 rates, which no ISO table covers (the encoders' extension, checked against mpg123's
# decode of lame files): 11.025 and 12 kHz take the long bands of 22.05 kHz and the short bands
# of 16 kHz; 8 kHz has bands of its own, in a file beside this one.
BORROWED = {11025: (22050, 16000), 12000: (22050, 16000)}
OWN_BANDS = pathlib.Path(__file__).resolve().parent / "layer3_bands_8000.csv"


def bands(iso):
    table = {}
    rows = read_csv(iso / "layer3_sfb_bands.csv")
    with open(OWN_BANDS, newline="") as f:
        rows += list(csv.DictReader(line for line in f if not line.startswith("#")))
    for row in rows:
        table[(int(row["frequency"]), row["kind"])] = [int(v) for v in row["boundaries"].split()]
    for f, (long, short) in BORROWED.items():
        table[(f, "long")], table[(f, "short")] = table[(long, "long")], table[(short, "short")]
    return [table[(f, "long")] + table[(f, "short")] for f in ROWS]


def reorder_row(s):
    """Target line 3*s[b] + 3*f + window takes source 3*s[b] + window*width + f."""
    row = [0] * 576
    for b in range(13):
        width = s[b + 1] - s[b]
        for f in range(width):
            for window in range(3):
                row[3 * s[b] + 3 * f + window] = 3 * s[b] + window * width + f
    assert sorted(row) == list(range(576))
    return row


def generate(iso):
    sfb = bands(iso)
    for row in sfb:
        assert len(row) == 37 and row[22] == 576 and row[36] == 192
    out = header("layer3_sfb_bands.csv, layer3_slen.csv, layer3_nr_of_sfb_block.csv, layer3_pretab.csv"
                 " and tools/tables/layer3_bands_8000.csv",
                 "Layer III band tables.")
    out += ("// Rows 22.05, 24, 16 kHz (MPEG-2), 44.1, 48, 32 kHz (MPEG-1), 11.025, 12, 8 kHz (MPEG-2.5);\n"
            "// l[0..22] then s[0..13].\n")
    out += f"inline constexpr int32_t ScaleFactorBands[{len(ROWS)}][37] = {{\n"
    for f, row in zip(ROWS, sfb):
        out += f"  {{// {f} Hz\n    " + c_list(row[:23], per_line=23) + ",\n    " + c_list(row[23:], per_line=14) + "},\n"
    out += "};\n"

    slen = read_csv(iso / "layer3_slen.csv")
    assert [int(r["scalefac_compress"]) for r in slen] == list(range(16))
    out += "// slen1 and slen2 by MPEG-1 scalefac_compress.\n"
    out += "inline constexpr int32_t ScaleFactorLengths[2][16] = {\n"
    for col in ("slen1", "slen2"):
        out += "    {" + c_list([int(r[col]) for r in slen], per_line=16) + "},\n"
    out += "};\n"

    nr = {}
    for r in read_csv(iso / "layer3_nr_of_sfb_block.csv"):
        nr[(int(r["block_number"]), int(r["block_type_number"]))] = [int(r[f"p{i}"]) for i in range(4)]
    out += "// Scale factors per partition: [block number][block type number][partition].\n"
    out += "inline constexpr int32_t NrOfSfbBlock[6][3][4] = {\n"
    for block in range(6):
        out += "    {" + ", ".join("{" + c_list(nr[(block, t)]) + "}" for t in range(3)) + "},\n"
    out += "};\n"

    pretab = [int(r["pretab"]) for r in read_csv(iso / "layer3_pretab.csv")]
    assert len(pretab) == 22 and pretab[21] == 0
    out += "inline constexpr int32_t Pretab[22] = {" + c_list(pretab, per_line=22) + "};\n"

    out += "// Source line of each line of a short-block granule, by row of ScaleFactorBands.\n"
    out += f"inline constexpr int32_t ReorderTable[{len(ROWS)}][576] = {{\n"
    for row in sfb:
        out += "  {\n    " + c_list(reorder_row(row[23:]), per_line=18) + "},\n"
    out += "};\n"
    return out
