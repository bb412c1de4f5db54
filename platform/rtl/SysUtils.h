// SPDX-License-Identifier: MIT
// Exception and the string helpers the decoder and the programs take from a class library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The general exception class: every failure of the player core, the file stream and the sinks
// is one of these, carrying a fixed English message.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
  std::string Message() const { return what(); }
};

// One argument of Format: an integer or a string.
class TFormatArg {
public:
  TFormatArg(long long Value) : FIsString(false), FInt(Value) {}
  TFormatArg(int Value) : TFormatArg(static_cast<long long>(Value)) {}
  TFormatArg(unsigned Value) : TFormatArg(static_cast<long long>(Value)) {}
  TFormatArg(long Value) : TFormatArg(static_cast<long long>(Value)) {}
  TFormatArg(const std::string& Value) : FIsString(true), FStr(Value) {}
  TFormatArg(const char* Value) : FIsString(true), FStr(Value ? Value : "") {}

  bool IsString() const { return FIsString; }
  long long Int() const { return FInt; }
  const std::string& Str() const { return FStr; }

private:
  bool FIsString;
  long long FInt = 0;
  std::string FStr;
};

// Formats %d, %.Nd (at least N digits), %s and %%. A conversion whose argument is missing or of
// the wrong kind raises Exception, as the class library does.
std::string Format(std::string_view Pattern, std::initializer_list<TFormatArg> Args);

// The extension of a file name including its dot ("a.mp3" -> ".mp3"); empty when there is none.
std::string ExtractFileExt(std::string_view FileName);
// The name after the last path separator.
std::string ExtractFileName(std::string_view FileName);
// ASCII letters only; every other byte (UTF-8 included) is kept as it is.
std::string UpperCase(std::string_view S);
