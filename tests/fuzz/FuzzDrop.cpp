// SPDX-License-Identifier: MIT
// Fuzz target: what a drop from the desktop delivers. File names of any bytes (non-UTF-8,
// newlines, percent signs), as many as the input holds, are written as a text/uri-list the way
// file managers do (file:// URIs with any mix of escaped and plain bytes, host names, CRLF or LF,
// comments, other schemes and hosts, plain paths); decoding the list must give back exactly the
// local names, in order. The drop handle then hands them out through buffers of any size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/ShellAPI.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

void PutEscaped(std::string& To, uint8_t Byte, bool Upper) {
  static const char Lower[] = "0123456789abcdef", Capital[] = "0123456789ABCDEF";
  const char* Digits = Upper ? Capital : Lower;
  To += '%';
  To += Digits[Byte >> 4];
  To += Digits[Byte & 15];
}

// One entry of the list for Path, in a form chosen by the input.
std::string Entry(TFuzzInput& In, const std::string& Path) {
  const uint8_t Form = In.Byte();
  const bool Plain = Path.find_first_of("\r\n") == std::string::npos;
  if ((Form & 3) == 0 && Plain) return Path;
  static const char* const Prefixes[] = {"file://", "file://localhost", "FILE://", "File://"};
  std::string Uri = Prefixes[Form >> 2 & 3];
  const uint8_t Escape = In.Byte(); // how often a byte that needs none is escaped anyway
  for (const char C : Path) {
    const uint8_t B = static_cast<uint8_t>(C);
    // Separators stay plain: the first one ends the host name.
    if (B != '/' && (B == '%' || B == '\r' || B == '\n' || (Escape && In.Byte() < Escape)))
      PutEscaped(Uri, B, Form & 16);
    else
      Uri += C;
  }
  return Uri;
}

// A line that names no local file.
std::string Noise(TFuzzInput& In) {
  static const char* const Lines[] = {"",
                                      "# a comment",
                                      "http://example.org/song.mp3",
                                      "file://no-such-host.invalid/song.mp3",
                                      "file://",
                                      "file:",
                                      "relative/song.mp3",
                                      "file:///broken%2",
                                      "file:///broken%zz.mp3",
                                      "file:///nul%00.mp3",
                                      "\r"};
  return Lines[In.Byte() % (sizeof Lines / sizeof Lines[0])];
}

void CheckHandle(TFuzzInput& In, const std::vector<std::string>& Names) {
  const size_t Open = shell::OpenDrops();
  const HDROP Drop = shell::NewDrop(Names);
  FUZZ_REQUIRE(DragQueryFileA(Drop, 0xFFFFFFFFu, nullptr, 0) == Names.size(), "file count");
  for (size_t i = 0; i < Names.size(); ++i) {
    const UINT Index = static_cast<UINT>(i);
    FUZZ_REQUIRE(DragQueryFileA(Drop, Index, nullptr, 0) == Names[i].size(), "name length");
    // A buffer of exactly the size asked for, so that a byte written past it is caught.
    const UINT Size = static_cast<UINT>(In.Range(0, static_cast<int>(Names[i].size()) + 2));
    std::vector<char> Buffer(Size);
    const UINT Copied = DragQueryFileA(Drop, Index, Size ? Buffer.data() : nullptr, Size);
    if (Size == 0) continue;
    const size_t Expected = std::min<size_t>(Names[i].size(), Size - 1);
    FUZZ_REQUIRE(Copied == Expected && Buffer[Expected] == '\0' &&
                     std::memcmp(Buffer.data(), Names[i].data(), Expected) == 0,
                 "a name copied wrongly");
  }
  char Byte = 'x';
  FUZZ_REQUIRE(DragQueryFileA(Drop, static_cast<UINT>(Names.size()), &Byte, 1) == 0 && Byte == 'x',
               "a name past the last");
  DragFinish(Drop);
  FUZZ_REQUIRE(DragQueryFileA(Drop, 0xFFFFFFFFu, nullptr, 0) == 0, "a finished drop answers");
  FUZZ_REQUIRE(shell::OpenDrops() == Open, "a drop was not released");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzInput In(Data, Size);
  const bool CRLF = In.Bit();
  std::vector<std::string> Names;
  std::string List;
  while (!In.Empty()) {
    if (In.Byte() < 32) {
      List += Noise(In);
    } else {
      // Any bytes but NUL, which no name holds; 0x01 ends the name.
      std::string Name = "/" + In.Text(300, 1);
      for (char& C : Name)
        if (C == '\0') C = '_';
      List += Entry(In, Name);
      Names.push_back(Name);
    }
    List += CRLF ? "\r\n" : "\n";
  }
  const std::vector<std::string> Decoded = shell::DroppedFiles(List);
  FUZZ_REQUIRE(Decoded == Names, "the list gave other names than were dropped");
  // Whatever text arrives, only absolute names without NUL come out.
  for (const std::string& Name : shell::DroppedFiles(std::string(Data, Data + Size)))
    FUZZ_REQUIRE(!Name.empty() && Name[0] == '/' && Name.find('\0') == std::string::npos,
                 "a name that is not an absolute path");
  TFuzzInput Sizes(Data, Size);
  CheckHandle(Sizes, Names);
  return 0;
}
