# SPDX-License-Identifier: MIT
"""Synthesis window D[0..511], reordered so that row j, column m holds D[32m + j]."""
from _common import read_csv, header, c_list

OUTPUT = "decoder/generated/SynthesisWindow.inc"


def generate(iso):
    text = {}
    for row in read_csv(iso / "synthesis_window.csv"):
        text[int(row["i"])] = row["value"]
    assert sorted(text) == list(range(512)), "synthesis_window.csv must give D[0..511]"
    out = header("synthesis_window.csv",
                 "Synthesis window, [row j][column m] = D[32m + j], the printed decimals as singles.")
    out += "constexpr float SynthesisWindow[32][16] = {\n"
    for j in range(32):
        out += "    {" + c_list([text[32 * m + j] + "f" for m in range(16)], per_line=8,
                                indent="     ") + "},\n"
    out += "};\n"
    return out
