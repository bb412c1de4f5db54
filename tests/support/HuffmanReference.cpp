// SPDX-License-Identifier: MIT
// THuffmanReference: the standard's Huffman table files parsed, and the bit-by-bit decoder.
#include "tests/support/HuffmanReference.h"

#include <fstream>
#include <sstream>

namespace {

// The rows of a CSV file as field name -> text; empty when the file cannot be read.
std::vector<std::map<std::string, std::string>> ReadRows(const std::filesystem::path& Path) {
  std::ifstream In(Path);
  std::vector<std::map<std::string, std::string>> Rows;
  std::string Line, Field;
  // An unreadable file fails here as an empty one does, and Load takes the lack of rows as
  // failure.
  if (!std::getline(In, Line)) return Rows;
  std::vector<std::string> Names;
  std::stringstream Head(Line);
  while (std::getline(Head, Field, ','))
    Names.push_back(Field);
  while (std::getline(In, Line)) {
    std::stringstream s(Line);
    std::map<std::string, std::string> Row;
    for (const std::string& Name : Names) {
      std::getline(s, Field, ',');
      Row[Name] = Field;
    }
    Rows.push_back(Row);
  }
  return Rows;
}

} // namespace

bool THuffmanReference::Load(const std::filesystem::path& IsoDir) {
  auto Pairs = ReadRows(IsoDir / "huffman_pairs.csv");
  auto Quads = ReadRows(IsoDir / "huffman_quads.csv");
  auto Linbits = ReadRows(IsoDir / "huffman_linbits.csv");
  // The linbits file must have one row for each pair table, 0 to 31; the quadruple tables 32 and
  // 33 keep 0.
  if (Pairs.empty() || Quads.empty() || Linbits.size() != 32) return false;
  for (auto& Row : Pairs)
    FCodes[std::stoi(Row["table"])].push_back(
        {Row["code"], std::stoi(Row["x"]), std::stoi(Row["y"]), 0, 0});
  for (auto& Row : Quads)
    FCodes[Row["table"] == "A" ? 32 : 33].push_back({Row["code"], std::stoi(Row["x"]),
                                                     std::stoi(Row["y"]), std::stoi(Row["v"]),
                                                     std::stoi(Row["w"])});
  for (auto& Row : Linbits)
    FLinBits[std::stoi(Row["table"])] = std::stoi(Row["linbits"]);
  // Built once all the codes are in place; each entry holds a position in FCodes, not a pointer.
  for (int t = 0; t < 34; ++t)
    for (size_t k = 0; k < FCodes[t].size(); ++k)
      FIndex[t][FCodes[t][k].Bits] = k;
  return true;
}

THuffmanReference::TValues THuffmanReference::Decode(int Table, TBitString& Bits,
                                                     TValues Old) const {
  // Only the codes are shared: table 20 matches against those of table 16 but takes its own
  // FLinBits[20] below.
  const int t = CodeTable(Table);
  if (FCodes[t].empty()) return {0, 0, Old.V, Old.W};
  std::string Code;
  const TCode* Found = nullptr;
  // One more bit is tried after each miss. The limit of 32 bits ends the search when nothing
  // matches, as the zeros past the data's end would otherwise go on forever.
  while (!Found && Code.size() < 32) {
    Code += static_cast<char>('0' + Bits.Next());
    const auto At = FIndex[t].find(Code);
    if (At != FIndex[t].end()) Found = &FCodes[t][At->second];
  }
  if (!Found) return Old;
  // A zero has no sign bit, so none is read for it.
  auto Signed = [&](int32_t Value) { return Value != 0 && Bits.Next() == 1 ? -Value : Value; };
  TValues Out{0, 0, Old.V, Old.W};
  // Each call may take a bit from the stream, so the order of these statements is the order of the
  // signs.
  if (Table >= 32) {
    Out.V = Signed(Found->V);
    Out.W = Signed(Found->W);
    Out.X = Signed(Found->X);
    Out.Y = Signed(Found->Y);
    return Out;
  }
  // With 4 linbits, a 15 followed by 0011 gives 18; where a table has no linbits, 15 is a plain
  // value. The escape is read before the sign.
  const auto Escaped = [&](int32_t Value) {
    return FLinBits[Table] > 0 && Value == 15
               ? Value + static_cast<int32_t>(Bits.Next(static_cast<uint32_t>(FLinBits[Table])))
               : Value;
  };
  Out.X = Signed(Escaped(Found->X));
  Out.Y = Signed(Escaped(Found->Y));
  return Out;
}
