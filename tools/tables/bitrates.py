# SPDX-License-Identifier: MIT
"""Bit rates in bits per second, [Version 0..1][Layer 1..3 at 0..2][BitrateIndex 0..15]."""
from _common import read_csv, header, c_list

OUTPUT = "decoder/generated/BitRates.inc"


def generate(iso):
    rates = {}
    for row in read_csv(iso / "bitrates.csv"):
        rates[(int(row["version"]), int(row["layer"]), int(row["index"]))] = int(row["bitrate_kbps"]) * 1000
    out = header("bitrates.csv", "Bit rates, bits per second: [Version][Layer - 1][BitrateIndex].")
    out += "constexpr int32_t BitRates[2][3][16] = {\n"
    for version in (0, 1):
        out += "  {\n"
        for layer in (1, 2, 3):
            out += "    {" + c_list([rates[(version, layer, i)] for i in range(16)], per_line=16) + "},\n"
        out += "  },\n"
    out += "};\n"
    return out
