# SPDX-License-Identifier: MIT
"""Layer III Huffman code tables: byte-pair trees built from the codes, and the table records.

Format: pre-order, bit-1 child first; an inner node holds the distance to its child for each
bit, a leaf holds (0, value). A distance of 250 or more is stored as 250 and continued by a
hop entry 250 places further on, which holds the rest of the distance for the same bit.

Beside each tree the same codes as a lookup table for the decoder, which peeks at the next
LOOKUP_BITS bits (fewer for a table whose codes are all shorter). An entry is a leaf, value in
bits 0..7, in bits 8..12 the bits of the codeword and of the sign bits its values take (one for
each value that is not 0), in bits 16..20 the bits of the codeword this lookup resolves; or, with
bit 31 set, a sub-table for the longer codes behind those bits, its start in bits 0..15 and the
bits it peeks at in bits 16..20. Sub-tables hold leaves only, so that no code takes more than two
lookups.
"""
from _common import c_list, read_csv, header

OUTPUT = "decoder/generated/HuffmanTrees.inc"

PAIR_TABLES = (1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24)
HOP = 250
SUB_TABLE = 1 << 31
LOOKUP_BITS = 9
# The walk takes a pair's bits from one window: the decoder checks that the longest code and
# both values' escape and sign bits fit in it.
LONGEST_CODE = 19
LONGEST_QUAD_CODE = 6
LONGEST_ESCAPE = 13

# Facts the trees must show; the generator refuses to write trees that break them.
EXPECTED_LENGTHS = {1: 7, 2: 17, 3: 17, 5: 31, 6: 31, 7: 71, 8: 71, 9: 71, 10: 127, 11: 127,
                    12: 127, 13: 511, 15: 511, 16: 511, 24: 512, "A": 31, "B": 31}


def build_trie(codes):
    """codes: list of (bitstring, value). Returns nested nodes: int leaf or [child0, child1]."""
    root = [None, None]
    for code, value in codes:
        node = root
        for k, ch in enumerate(code):
            b = int(ch)
            if k == len(code) - 1:
                assert node[b] is None, "code is not prefix-free"
                node[b] = value
            else:
                if node[b] is None:
                    node[b] = [None, None]
                assert isinstance(node[b], list), "code is not prefix-free"
                node = node[b]
    return root


def preorder(trie):
    """Nodes in pre-order, bit-1 subtree first: list of (kind, value/children indices)."""
    nodes = []

    def visit(node):
        index = len(nodes)
        if not isinstance(node, list):
            nodes.append(("leaf", node))
            return index
        assert node[0] is not None and node[1] is not None, "code is not complete"
        nodes.append(None)
        one = visit(node[1])
        zero = visit(node[0])
        nodes[index] = ("inner", (zero, one))
        return index

    visit(trie)
    return nodes


def layout(nodes):
    """Places nodes and hop entries; returns the list of byte pairs and the hop slots."""
    hops = {}  # slot -> (bit, remaining distance)
    while True:
        slots, pos = [], 0
        for _ in nodes:
            while pos in hops:
                pos += 1
            slots.append(pos)
            pos += 1
        size = max(slots + list(hops)) + 1 if hops else pos
        wanted = {}
        for k, node in enumerate(nodes):
            if node[0] != "inner":
                continue
            for bit, child in enumerate(node[1]):
                at, dist = slots[k], slots[child] - slots[k]
                while dist >= HOP:
                    hop = at + HOP
                    assert hop not in wanted, "two chains need the same hop entry"
                    wanted[hop] = (bit, dist - HOP)
                    at, dist = hop, dist - HOP
        if wanted.keys() == hops.keys():
            hops = wanted
            break
        hops = wanted
    pairs = [None] * size
    for slot, (bit, rest) in hops.items():
        pairs[slot] = [0, 0]
        pairs[slot][bit] = rest
    for k, node in enumerate(nodes):
        if node[0] == "leaf":
            pairs[slots[k]] = [0, node[1]]
        else:
            pairs[slots[k]] = [min(slots[c] - slots[k], HOP) for c in node[1]]
    assert None not in pairs
    return pairs, sorted(hops)


def walk(pairs, code):
    point = 0
    for ch in code:
        assert pairs[point][0] != 0, "leaf reached before the code ended"
        b = int(ch)
        while pairs[point][b] >= HOP:
            point += pairs[point][b]
        point += pairs[point][b]
    assert pairs[point][0] == 0, "code ends on an inner node"
    return pairs[point][1]


def sign_bits(value, quad):
    """How many of a leaf's values are not 0, each followed by a sign bit."""
    if quad:
        return bin(value).count("1")
    return (value >> 4 != 0) + (value & 15 != 0)


def leaf(value, length, level, quad):
    used = length + sign_bits(value, quad)
    assert 0 <= value < 256 and used < 32 and 0 < level < 32
    return value | used << 8 | level << 16


def lookup(codes, quad):
    """The lookup table of a code table (see the module text) and the bits its first lookup takes."""
    longest = max(len(code) for code, _ in codes)
    bits = min(longest, LOOKUP_BITS)
    entries = [None] * (1 << bits)
    longer = {}  # first lookup's bits -> the codes that go on beyond them
    for code, value in codes:
        if len(code) <= bits:
            first = int(code, 2) << (bits - len(code))
            for k in range(1 << (bits - len(code))):
                assert entries[first + k] is None, "code is not prefix-free"
                entries[first + k] = leaf(value, len(code), len(code), quad)
        else:
            longer.setdefault(int(code[:bits], 2), []).append((code[bits:], value, len(code)))
    for prefix in sorted(longer):
        rest = longer[prefix]
        assert entries[prefix] is None, "code is not prefix-free"
        sub = max(len(tail) for tail, _, _ in rest)
        start = len(entries)
        assert start < 1 << 16
        entries[prefix] = SUB_TABLE | sub << 16 | start
        table = [None] * (1 << sub)
        for tail, value, length in rest:
            first = int(tail, 2) << (sub - len(tail))
            for k in range(1 << (sub - len(tail))):
                assert table[first + k] is None, "code is not prefix-free"
                table[first + k] = leaf(value, length, len(tail), quad)
        entries += table
    assert None not in entries, "code is not complete"
    return entries, bits


def lookup_walk(entries, bits, code):
    """Decodes code (a string, padded on with zeros) as the decoder does: (leaf value, bits the
    leaf counts, bits of the codeword taken)."""
    padded = code + "0" * (2 * LONGEST_CODE)
    e = entries[int(padded[:bits], 2)]
    taken = 0
    if e & SUB_TABLE:
        taken, sub = bits, e >> 16 & 31
        e = entries[(e & 0xFFFF) + int(padded[bits:bits + sub], 2)]
        assert not e & SUB_TABLE
    return e & 255, e >> 8 & 31, taken + (e >> 16 & 31)


def code_tables(iso):
    tables = {}
    for row in read_csv(iso / "huffman_pairs.csv"):
        value = int(row["x"]) * 16 + int(row["y"])
        tables.setdefault(int(row["table"]), []).append((row["code"], value))
    for row in read_csv(iso / "huffman_quads.csv"):
        value = int(row["v"]) * 8 + int(row["w"]) * 4 + int(row["x"]) * 2 + int(row["y"])
        tables.setdefault(row["table"], []).append((row["code"], value))
    return tables


def generate(iso):
    tables = code_tables(iso)
    assert sorted(k for k in tables if isinstance(k, int)) == list(PAIR_TABLES)
    out = header("huffman_pairs.csv and huffman_quads.csv",
                 "Code trees: byte pairs, pre-order, bit-1 child first, hop entries for distances >= 250;\n"
                 "// beside each, its lookup table (see tools/tables/huffman.py).")
    out += "namespace {\n"
    all_hops = []
    lookup_bits = {}
    for name in list(PAIR_TABLES) + ["A", "B"]:
        pairs, hops = layout(preorder(build_trie(tables[name])))
        assert len(pairs) == EXPECTED_LENGTHS[name], (name, len(pairs))
        for code, value in tables[name]:
            assert walk(pairs, code) == value, (name, code)
        all_hops += [(name, h) for h in hops]
        if name == 24:
            # The one chained distance: node 60's bit-0 child, through the hop entry at 310.
            assert pairs[60][0] == HOP and 60 + HOP == 310 and 310 + pairs[310][0] == 395
        out += f"constexpr uint8_t HuffmanTree{name}[{len(pairs)}][2] = {{\n"
        for i in range(0, len(pairs), 8):
            out += "    " + " ".join(f"{{{a}, {b}}}," for a, b in pairs[i:i + 8]) + "\n"
        out += "};\n"
        quad = name in ("A", "B")
        entries, bits = lookup(tables[name], quad)
        for code, value in tables[name]:
            used = len(code) + sign_bits(value, quad)
            assert lookup_walk(entries, bits, code) == (value, used, len(code)), (name, code)
        lookup_bits[name] = bits
        out += f"constexpr uint32_t HuffmanLookup{name}[{len(entries)}] = {{\n"
        out += "    " + c_list([f"0x{e:08X}" for e in entries], per_line=8) + ",\n};\n"
    assert all_hops == [(24, 310)], all_hops
    longest = max(len(code) for codes in tables.values() for code, _ in codes)
    assert longest == LONGEST_CODE, longest
    longest = max(len(code) for name in ("A", "B") for code, _ in tables[name])
    assert longest == LONGEST_QUAD_CODE, longest
    return out + records(iso, tables, lookup_bits)


def records(iso, tables, lookup_bits):
    """HuffmanTables[0..33]: 0..31 by table_select, 32 and 33 the quadruple tables A and B."""
    params = {int(r["table"]): r for r in read_csv(iso / "huffman_linbits.csv")}
    out = "// Tables 0, 4 and 14 code nothing; their tree is a single leaf that is never read.\n"
    out += "constexpr uint8_t EmptyTree[1][2] = {{0, 0}};\n"
    out += "} // namespace\n\n"
    out += f"constexpr uint32_t HuffmanLongestCode = {LONGEST_CODE};\n"
    out += f"constexpr uint32_t HuffmanLongestQuadCode = {LONGEST_QUAD_CODE};\n"
    out += f"constexpr uint32_t HuffmanLongestEscape = {LONGEST_ESCAPE};\n\n"
    out += "const THuffmanTable HuffmanTables[34] = {\n"
    out += "    // Name, XLen, YLen, LinBits, LinMax, Ref, Tree, TreeLen, Lookup, LookupBits\n"
    owner = None
    for t in range(34):
        if t >= 32:
            xlen, ylen, linbits, ref, tree = 1, 16, 0, -1, "AB"[t - 32]
        else:
            p = params[t]
            xlen, ylen, linbits = int(p["xlen"]), int(p["ylen"]), int(p["linbits"])
            if t in tables:
                owner, ref, tree = t, -1, t
            elif xlen == 0:
                ref, tree = -1, None
            else:
                ref, tree = owner, owner  # same codes as the last table given, other linbits
        length = EXPECTED_LENGTHS[tree] if tree is not None else 0
        name = f"HuffmanTree{tree}" if tree is not None else "EmptyTree"
        table = f"HuffmanLookup{tree}" if tree is not None else "nullptr"
        bits = lookup_bits[tree] if tree is not None else 0
        linmax = (1 << linbits) - 1
        out += (f'    {{"{t}", {xlen}, {ylen}, {linbits}, {linmax}, {ref}, {name}, {length}, '
                f'{table}, {bits}}},\n')
    assert max(int(p["linbits"]) for p in params.values()) == LONGEST_ESCAPE
    return out + "};\n"
