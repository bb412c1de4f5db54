// SPDX-License-Identifier: MIT
// cadenzo info: a stream's parameters after loading and its tags, as "key: value" lines or JSON.
#include <cmath>
#include <cstdio>
#include <string>

#include "decoder/MPEGPlayer.h"
#include "platform/rtl/SysUtils.h"
#include "tools/cadenzo/Commands.h"
#include "tools/cadenzo/Input.h"
#include "tools/cadenzo/Tags.h"

namespace {

const char* ModeName(uint8_t Mode) {
  static const char* const Names[] = {"stereo", "joint stereo", "dual channel", "single channel"};
  return Names[Mode & 3];
}

// One value of the output: a number or a string, or nothing (an absent tag).
struct TValue {
  enum { None, Number, String } Kind = None;
  std::string Text; // the number as printed, or the string
};

TValue Num(const std::string& Text) {
  return {TValue::Number, Text};
}
TValue Str(const std::string& Text) {
  return {TValue::String, Text};
}
template <typename T> TValue Optional(const std::optional<T>& V) {
  if (!V) return {};
  if constexpr (std::is_same_v<T, std::string>)
    return Str(*V);
  else
    return Num(std::to_string(*V));
}

// A JSON string: quotes, backslashes and control characters escaped, bytes that are not UTF-8
// (a file name may hold any) replaced by U+FFFD.
std::string JsonString(const std::string& S) {
  std::string Out = "\"";
  for (size_t i = 0; i < S.size();) {
    const unsigned char C = static_cast<unsigned char>(S[i]);
    size_t Length = C < 0x80 ? 1 : (C >> 5) == 6 ? 2 : (C >> 4) == 14 ? 3 : (C >> 3) == 30 ? 4 : 0;
    bool Valid = Length > 0 && i + Length <= S.size();
    for (size_t k = 1; Valid && k < Length; ++k)
      Valid = (static_cast<unsigned char>(S[i + k]) & 0xC0) == 0x80;
    if (!Valid) {
      Out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04x", C);
      Out += Escape;
    } else {
      Out.append(S, i, Length);
    }
    i += Length;
  }
  return Out + "\"";
}

using TRecord = std::vector<std::pair<const char*, TValue>>;

// The bit rate over the whole file for a VBR file with a Xing or VBRI tag (the tag's bytes over
// the playing time, as ffprobe and TagLib count it), else the walked frames' bytes over their
// time; the first frame's when that is within half a percent of it (a CBR file's padding). The
// tag's bytes include its own frame: a CBR file (LAME's "Info" tag) averages exactly its rate
// over one frame more than plays, and keeps that rate.
int AverageBitRate(TMPEGPlayer& Player, const TTags& Tags) {
  const int First = Player.BitRate();
  const double Ms = Player.StreamMS();
  const uint32_t Frames = Player.MaxNumberOfFrames();
  if (Tags.VBRBytes == 0) {
    const int Walked = Player.AverageBitRate();
    return std::abs(Walked - First) <= 0.005 * First ? First : Walked;
  }
  if (Ms <= 0 || Frames == 0) return First;
  const double Bits = static_cast<double>(Tags.VBRBytes) * 8000.0;
  const double WithTagFrame = Bits / (Ms * (Frames + 1.0) / Frames);
  if (std::fabs(WithTagFrame - First) <= 0.005 * First) return First;
  return static_cast<int>(std::lround(Bits / Ms));
}

TRecord Describe(const std::string& Name, TMPEGPlayer& Player, const TTags& Tags) {
  char Ms[32];
  std::snprintf(Ms, sizeof Ms, "%.3f", static_cast<double>(Player.TotalMS()));
  return {{"file", Str(Name)},
          {"layer", Num(std::to_string(Player.Layer()))},
          {"version", Str(Player.Version() == 1 ? "MPEG-1"
                          : Player.MPEG25()     ? "MPEG-2.5"
                                                : "MPEG-2")},
          {"mode", Str(ModeName(Player.Mode()))},
          {"frequency", Num(std::to_string(Player.Frequency()))},
          {"bitrate", Num(std::to_string(AverageBitRate(Player, Tags)))},
          {"channels", Num(std::to_string(Player.OutputChannels()))},
          {"frames", Num(std::to_string(Player.MaxNumberOfFrames()))},
          {"total_ms", Num(Ms)},
          {"duration", Num(std::to_string(Player.Duration()))},
          {"title", Optional(Tags.Title)},
          {"artist", Optional(Tags.Artist)},
          {"album", Optional(Tags.Album)},
          {"year", Optional(Tags.Year)},
          {"track", Optional(Tags.Track)},
          {"genre", Optional(Tags.Genre)}};
}

std::string Plain(const TRecord& Record) {
  std::string Out;
  for (const auto& [Key, Value] : Record)
    if (Value.Kind != TValue::None) Out += std::string(Key) + ": " + Value.Text + "\n";
  return Out;
}

std::string Json(const TRecord& Record, const char* Indent) {
  std::string Out = "{";
  const char* Separator = "\n";
  for (const auto& [Key, Value] : Record) {
    Out += Separator;
    Out += std::string(Indent) + "  \"" + Key + "\": ";
    Out += Value.Kind == TValue::None     ? "null"
           : Value.Kind == TValue::Number ? Value.Text
                                          : JsonString(Value.Text);
    Separator = ",\n";
  }
  return Out + "\n" + Indent + "}";
}

int RunInfo(const std::vector<std::string>& Args) {
  static const option Long[] = {{"json", no_argument, nullptr, 'J'}, {nullptr, 0, nullptr, 0}};
  bool AsJson = false;
  std::vector<std::string> Names;
  const std::string Usage = ParseOptions(Args, "", Long, Names, [&](int, const char*) {
    AsJson = true;
    return std::string();
  });
  if (!Usage.empty()) return UsageError(InfoCommand, Usage);
  if (Names.empty()) return UsageError(InfoCommand, "info takes one or more files");
  int Status = ExitOK;
  std::vector<std::string> Shown;
  const bool Array = AsJson && Names.size() > 1;
  for (const std::string& Name : Names) {
    TInput Input;
    TMPEGPlayer Player;
    if (std::string Error = Input.Open(Name, true); !Error.empty()) {
      ReportError(Error);
      Status = ExitError;
      continue;
    }
    const std::vector<uint8_t>* Bytes = Input.Bytes();
    Player.LoadFromStream(Input.TakeStream());
    if (!Player.FrameFound()) {
      ReportError("no MPEG audio in " + Input.Shown());
      Status = ExitError;
      continue;
    }
    // The length from every frame header (parts of other formats joined on included).
    Player.WalkFrames();
    const TTags Tags = Input.IsPipe() && !Bytes ? TTags{} : ReadTags(Bytes ? "" : Name, Bytes);
    const TRecord Record = Describe(Name, Player, Tags);
    Shown.push_back(AsJson ? Json(Record, Array ? "  " : "") : Plain(Record));
  }
  if (Array) {
    std::printf("[");
    for (size_t i = 0; i < Shown.size(); ++i)
      std::printf("%s\n  %s", i ? "," : "", Shown[i].c_str());
    std::printf("\n]\n");
  } else {
    for (size_t i = 0; i < Shown.size(); ++i)
      std::printf(AsJson ? "%s%s\n" : "%s%s", i ? "\n" : "", Shown[i].c_str());
  }
  std::fflush(stdout);
  return Status;
}

} // namespace

const TCommand InfoCommand{"info", InfoSummary, InfoUsage, RunInfo};
