# SPDX-License-Identifier: MIT
"""Long-block windows of the inverse MDCT, premultiplied by the transform's output factors."""
import math

from _common import header, c_list, c_single, to_single

OUTPUT = "decoder/generated/InvMDCTWindows.inc"


def window(bt, i):
    long_ = math.sin(math.pi / 36 * (i + 0.5))
    if bt == 0:
        return long_
    if bt == 1:
        if i < 18:
            return long_
        if i < 24:
            return 1.0
        if i < 30:
            return math.sin(math.pi / 12 * (i - 18 + 0.5))
        return 0.0
    if i < 6:
        return 0.0
    if i < 12:
        return math.sin(math.pi / 12 * (i - 6 + 0.5))
    if i < 18:
        return 1.0
    return long_


def factor(i):
    j = 9 + i if i <= 8 else (26 - i if i <= 26 else i - 27)
    s = 2 if j in (4, 13) else 1
    return -s / (4 * math.cos((2 * j + 1) * math.pi / 72))


def generate(iso):
    rows = [[window(bt, i) * factor(i) if bt != 2 else 0.0 for i in range(36)] for bt in range(4)]
    checks = {0: -0.0161412153, 35: -0.0147907054, 4: -0.5, 22: -0.5, 8: -3.87207532, 9: -4.22562885}
    for i, v in checks.items():
        assert abs(to_single(rows[0][i]) - v) < 2e-7 * max(1, abs(v)), (i, rows[0][i])  # printed singles
    assert rows[1][30:] == [0.0] * 6 and rows[3][:6] == [0.0] * 6
    out = header("the window formulas", "LongWindows[block type][i] = window(i) * output factor(i); row 2 unused.")
    out += "inline constexpr float LongWindows[4][36] = {\n"
    for row in rows:
        out += "    {" + c_list([c_single(abs(v) if v == 0 else to_single(v)) for v in row], per_line=6, indent="     ") + "},\n"
    out += "};\n"
    return out
