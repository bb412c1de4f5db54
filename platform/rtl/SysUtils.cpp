// SPDX-License-Identifier: MIT
// Exception and the string helpers: Format, ExtractFileExt, ExtractFileName, UpperCase.
#include "platform/rtl/SysUtils.h"

#include <cstdlib>

// Builds message texts and takes file names apart. Format walks its pattern once, pairs
// conversions with arguments in order and ends in FormatError at the first one it cannot serve;
// the other helpers work on bytes and return new strings.
[[noreturn]] static void FormatError(std::string_view Pattern) {
  throw Exception("Format '" + std::string(Pattern) + "' invalid or incompatible with argument");
}

std::string Format(std::string_view Pattern, std::initializer_list<TFormatArg> Args) {
  std::string Out;
  auto Arg = Args.begin();
  auto NextArg = [&]() -> const TFormatArg& {
    if (Arg == Args.end()) FormatError(Pattern);
    return *Arg++;
  };
  for (size_t i = 0; i < Pattern.size(); ++i) {
    char c = Pattern[i];
    if (c != '%') {
      Out += c;
      continue;
    }
    if (i + 1 < Pattern.size() && Pattern[i + 1] == '%') {
      Out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int Precision = -1;
    if (j < Pattern.size() && Pattern[j] == '.') {
      ++j;
      // The digits after the dot are a minimum width: %.2d turns 5 into "05" and -5 into "-05",
      // since the sign goes on after the padding.
      Precision = 0;
      while (j < Pattern.size() && Pattern[j] >= '0' && Pattern[j] <= '9')
        Precision = Precision * 10 + (Pattern[j++] - '0');
    }
    if (j >= Pattern.size()) FormatError(Pattern);
    const char Conv = Pattern[j];
    const TFormatArg& A = NextArg();
    if (Conv == 'd' && !A.IsString()) {
      long long V = A.Int();
      // Negating the lowest long long would overflow, so 1 is added before the negation and again
      // after it: -5 gives 4, then 5.
      const unsigned long long Magnitude = V < 0 ? static_cast<unsigned long long>(-(V + 1)) + 1ULL
                                                 : static_cast<unsigned long long>(V);
      std::string Digits = std::to_string(Magnitude);
      while (Precision > 0 && static_cast<int>(Digits.size()) < Precision)
        Digits.insert(0, "0");
      Out += (V < 0 ? "-" : "") + Digits;
    } else if (Conv == 's' && A.IsString()) {
      Out += A.Str();
    } else {
      FormatError(Pattern);
    }
    i = j;
  }
  return Out;
}

std::string ExtractFileExt(std::string_view FileName) {
  // Looking for the slash as well keeps a dot in a directory name from counting: "a.b/c" stops at
  // the slash and has no extension, "a.tar.gz" gives ".gz".
  const size_t Dot = FileName.find_last_of("./");
  if (Dot == std::string_view::npos || FileName[Dot] != '.') return {};
  return std::string(FileName.substr(Dot));
}

std::string ExtractFileName(std::string_view FileName) {
  const size_t Slash = FileName.find_last_of('/');
  return std::string(Slash == std::string_view::npos ? FileName : FileName.substr(Slash + 1));
}

std::string UpperCase(std::string_view S) {
  std::string Out(S);
  for (char& c : Out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return Out;
}
