# SPDX-License-Identifier: MIT
"""Layer III requantisation, stereo and alias-reduction constants, as exact singles."""
import math
from fractions import Fraction

from _common import read_csv, header, c_list, c_single, single_root, to_single

OUTPUT = "decoder/generated/L3Requant.inc"


def singles(values, per_line=6):
    return c_list([c_single(v) for v in values], per_line=per_line)


def generate(iso):
    out = header("layer3_alias_coefficients.csv and the requantisation formulas",
                 "Layer III constants, each rounded to single precision.")
    # Up to the largest escape, 15 + 8191, so that no value needs a power computed while decoding.
    power = [0.0] + [single_root(Fraction(n) ** 4, 3) for n in range(1, 8207)]
    out += "// n^(4/3) for n up to the largest escape, 15 + 8191.\n"
    out += "inline constexpr float PowerTable[15 + 8192] = {\n    " + singles(power) + "};\n"
    gains = [single_root(Fraction(2) ** (g - 210), 4) for g in range(256)]
    out += "// 2^((g - 210) / 4) for every global_gain g.\n"
    out += "inline constexpr float GlobalGains[256] = {\n    " + singles(gains) + "};\n"
    # 2^(-i/2); 64 entries cover MPEG-1, the rest the 5-bit scale factors of MPEG-2 intensity
    # channels (index at most 4*7 + 31*2 = 90).
    half = [single_root(Fraction(1, 2 ** i), 2) for i in range(128)]
    out += "// 2^(-i/2).\ninline constexpr float HalfPowers[128] = {\n    " + singles(half) + "};\n"
    ratios = [to_single(math.tan(p * math.pi / 12)) for p in range(16)]
    ratios[6] = 1.0e11
    ratios[12] = 0.0  # tan(pi) is 0; the library's pi makes it -1.2e-16
    out += "// tan(p*pi/12); entry 6 (infinite) holds 1e11.\n"
    out += "inline constexpr float IntensityRatios[16] = {\n    " + singles(ratios) + "};\n"
    out += "// Row 0: 2^(-k/4), row 1: 2^(-k/2).\ninline constexpr float IntensityPowers[2][32] = {\n"
    for root in (4, 2):
        out += "    {" + singles([single_root(Fraction(1, 2 ** k), root) for k in range(32)]) + "},\n"
    out += "};\n"
    c = [Fraction(r["c"]) for r in read_csv(iso / "layer3_alias_coefficients.csv")]
    assert len(c) == 8
    cs = [single_root(1 / (1 + ci * ci), 2) for ci in c]
    ca = [-single_root(ci * ci / (1 + ci * ci), 2) for ci in c]
    assert abs(cs[0] - 0.8574929) < 1e-7 and abs(ca[0] + 0.5144957) < 1e-7  # printed to 7 digits
    out += "// 1/sqrt(1 + c^2) and c/sqrt(1 + c^2) of the alias-reduction coefficients c.\n"
    out += "inline constexpr float AliasCs[8] = {" + singles(cs, 8) + "};\n"
    out += "inline constexpr float AliasCa[8] = {" + singles(ca, 8) + "};\n"
    return out
