# SPDX-License-Identifier: MIT
"""Layer II class lists: the quantisation steps that each allocation code selects.

The decoder picks a list by the channel bit rate and the subband number and the width of the
allocation field by a rule of its own; both are checked here against every row of the
allocation tables, so that the lists and the rule together give back each table exactly.
"""
from _common import read_csv, header, c_list

OUTPUT = "decoder/generated/Layer2Allocation.inc"

# (list name, the table and subband it is taken from, what it serves)
LISTS = [
    ("LowRateList", "B.2c", 0, "channel bit rate index 1 or 2, any subband"),
    ("List0To2", "B.2a", 0, "other bit rates, subbands 0-2"),
    ("List3To10", "B.2a", 3, "other bit rates, subbands 3-10"),
    ("List11To22", "B.2a", 11, "other bit rates, subbands 11-22"),
    ("List23To31", "B.2a", 23, "other bit rates, subbands 23 and up"),
    ("LSFList0To3", "LSF", 0, "lower sampling frequencies, subbands 0-3"),
    ("LSFList4To10", "LSF", 4, "lower sampling frequencies, subbands 4-10"),
    ("LSFList11To29", "LSF", 11, "lower sampling frequencies, subbands 11 and up"),
]

SUBBAND_LIMITS = {"B.2a": 27, "B.2b": 30, "B.2c": 8, "B.2d": 12, "LSF": 30}


def list_for(table, subband):
    if table in ("B.2c", "B.2d"):
        return "LowRateList"
    if table == "LSF":
        return "LSFList0To3" if subband <= 3 else "LSFList4To10" if subband <= 10 else "LSFList11To29"
    return ("List0To2" if subband <= 2 else "List3To10" if subband <= 10
            else "List11To22" if subband <= 22 else "List23To31")


def width_for(table, subband):
    if table in ("B.2c", "B.2d"):
        return 4 if subband <= 1 else 3
    if table == "LSF":
        return 4 if subband <= 3 else 3 if subband <= 10 else 2
    return 4 if subband <= 10 else 3 if subband <= 22 else 2


def generate(iso):
    rows = {}
    for row in read_csv(iso / "layer2_allocation.csv"):
        steps = [int(s) for s in row["steps"].split()]
        rows[(row["table"], int(row["subband"]))] = (int(row["nbal"]), steps)
    lists = {name: rows[(table, subband)][1] for name, table, subband, _ in LISTS}
    for table, limit in SUBBAND_LIMITS.items():
        subbands = sorted(sb for t, sb in rows if t == table)
        assert subbands == list(range(limit)), f"{table}: subbands 0..{limit - 1} expected"
        for sb in subbands:
            nbal, steps = rows[(table, sb)]
            assert nbal == width_for(table, sb), f"{table} subband {sb}: width {nbal}"
            assert len(steps) == 2 ** nbal - 1, f"{table} subband {sb}: {len(steps)} entries"
            assert steps == lists[list_for(table, sb)][:len(steps)], f"{table} subband {sb}: steps"
    out = header("layer2_allocation.csv",
                 "Layer II class lists: quantisation steps for allocation 1, 2, ... (index 0 is 1).")
    for name, _, _, comment in LISTS:
        out += f"// {comment}\n"
        out += f"constexpr uint16_t {name}[] = {{{c_list(lists[name], per_line=15)}}};\n"
    out += "// Subbands a lower-sampling-frequency frame carries, at every bit rate.\n"
    out += f"constexpr uint32_t LSFSubbandLimit = {SUBBAND_LIMITS['LSF']};\n"
    return out
