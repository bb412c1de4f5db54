// SPDX-License-Identifier: MIT
// The cadenzo tool: output formats, usage and help, and info's keys (what it does to files is
// CadenzoFilesTest's table).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>

#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;
using testdata::RunProgram;

namespace {

testdata::TProcessResult Cadenzo(const std::vector<std::string>& Args) {
  return RunProgram(testdata::CadenzoTool(), Args);
}

uint32_t LE(const std::vector<uint8_t>& B, size_t At, int Bytes) {
  uint32_t V = 0;
  for (int i = Bytes - 1; i >= 0; --i)
    V = (V << 8) | B[At + i];
  return V;
}

} // namespace

TEST(CadenzoTool, DecodesToWavRawAndStandardOutputAlike) {
  REQUIRE_VECTOR(Vector, "conformance/l1-fl2.bit");
  testdata::TTempDir Dir;
  const auto Input = Dir / "song.mp1";
  fs::copy_file(Vector, Input);
  const auto Stdout = Cadenzo({"decode", Input.string(), "-"});
  ASSERT_EQ(Stdout.ExitStatus, 0) << Stdout.Err;
  ASSERT_EQ(Cadenzo({"decode", Input.string()}).ExitStatus, 0); // song.wav beside it
  ASSERT_EQ(Cadenzo({"decode", Input.string(), (Dir / "song.pcm").string()}).ExitStatus, 0);

  const auto Raw = testdata::ReadFile(Dir / "song.pcm");
  EXPECT_EQ(std::string(Raw.begin(), Raw.end()), Stdout.Out);
  const auto Wav = testdata::ReadFile(Dir / "song.wav");
  ASSERT_EQ(Wav.size(), Raw.size() + 44);
  EXPECT_EQ(std::memcmp(Wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(LE(Wav, 4, 4), Raw.size() + 36);
  EXPECT_EQ(std::memcmp(Wav.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(LE(Wav, 20, 2), 1u); // PCM
  EXPECT_EQ(LE(Wav, 22, 2), 2u); // channels
  EXPECT_EQ(LE(Wav, 24, 4), 44100u);
  EXPECT_EQ(LE(Wav, 28, 4), 44100u * 4);
  EXPECT_EQ(LE(Wav, 34, 2), 16u);
  EXPECT_EQ(LE(Wav, 40, 4), Raw.size());
  EXPECT_EQ(std::memcmp(Wav.data() + 44, Raw.data(), Raw.size()), 0);
  EXPECT_EQ(fs::status(Dir / "song.wav").permissions() & fs::perms::others_read,
            fs::perms::others_read);
}

TEST(CadenzoTool, UsageErrorsExitTwoAndHelpExitsZero) {
  for (const std::vector<std::string>& Args :
       std::vector<std::vector<std::string>>{{},
                                             {"frobnicate"},
                                             {"decode"},
                                             {"decode", "--fast", "a"},
                                             {"decode", "-j", "0", "a"},
                                             {"decode", "-j"},
                                             {"decode", "--format", "mp3", "a"},
                                             {"info", "--json=x", "a"},
                                             {"info"},
                                             {"help", "frobnicate"}}) {
    EXPECT_EQ(Cadenzo(Args).ExitStatus, 2) << (Args.empty() ? "(none)" : Args[0]);
  }
  const auto Help = Cadenzo({"--help"});
  EXPECT_EQ(Help.ExitStatus, 0);
  EXPECT_NE(Help.Out.find("decode"), std::string::npos);
  EXPECT_NE(Help.Out.find("info"), std::string::npos);
  const auto DecodeHelp = Cadenzo({"help", "decode"});
  EXPECT_EQ(DecodeHelp.ExitStatus, 0);
  EXPECT_NE(DecodeHelp.Out.find("--force"), std::string::npos);
  const auto Version = Cadenzo({"--version"});
  EXPECT_EQ(Version.ExitStatus, 0);
  EXPECT_EQ(Version.Out.rfind("cadenzo ", 0), 0u);
}

TEST(CadenzoTool, InfoPrintsTheKeysInOrderForEachFile) {
  REQUIRE_VECTOR(Stereo, "conformance/l1-fl1.bit");
  REQUIRE_VECTOR(Mono, "conformance/l1-fl4.bit");
  const auto R = Cadenzo({"info", Stereo.string(), Mono.string()});
  ASSERT_EQ(R.ExitStatus, 0) << R.Err;
  const std::string Expected =
      "file: " + Stereo.string() +
      "\nlayer: 1\nversion: MPEG-1\nmode: stereo\nfrequency: 32000\nbitrate: 384000\n"
      "channels: 2\nframes: 49\ntotal_ms: 588.000\nduration: 1\n\n"
      "file: " +
      Mono.string() +
      "\nlayer: 1\nversion: MPEG-1\nmode: single channel\nfrequency: 32000\n"
      "bitrate: 32000\nchannels: 1\nframes: 49\ntotal_ms: 588.000\nduration: 1\n";
  EXPECT_EQ(R.Out, Expected);
}

// Tags written by lame and by id3v2, and a VBR file whose average bit rate ffprobe gives: the
// JSON must parse with Python's json module and hold every key, in order, with these values.
TEST(CadenzoTool, InfoJsonCarriesTagsAndTheAverageBitRateOfAVBRFile) {
  testdata::TTempDir Dir;
  const std::string D = Dir.Path().string();
  const std::string Make =
      "cd " + D +
      " && sox -n -r 44100 -c 2 -b 16 t.wav synth 3 sine 440 sine 550 gain -3"
      " && lame --quiet -b 160 --tt 'Gr\xc3\xbc\xc3\x9f \"quoted\"' --ta 'An Artist' --tl 'The "
      "Album'"
      " --ty 1999 --tn 4 --tg Jazz t.wav lame.mp3"
      " && lame --quiet -b 96 --resample 44.1 t.wav plain.mp3 && cp plain.mp3 id3v2.mp3"
      " && id3v2 -t 'Second Title' -a 'Other' -A 'Record' -y 2024 -T 12 -g 17 id3v2.mp3 >/dev/null"
      " && lame --quiet -V 3 t.wav vbr.mp3"
      " && ffprobe -v error -show_entries format=bit_rate -of csv=p=0 vbr.mp3 > vbr.rate";
  ASSERT_EQ(std::system(Make.c_str()), 0);
  const auto R = Cadenzo(
      {"info", "--json", D + "/lame.mp3", D + "/id3v2.mp3", D + "/plain.mp3", D + "/vbr.mp3"});
  ASSERT_EQ(R.ExitStatus, 0) << R.Err;
  testdata::WriteFile(Dir / "out.json", std::vector<uint8_t>(R.Out.begin(), R.Out.end()));
  const std::string Check = R"PY(
import json, sys
d = sys.argv[1]
files = json.load(open(d + "/out.json", encoding="utf-8"))
keys = ["file", "layer", "version", "mode", "frequency", "bitrate", "channels", "frames",
        "total_ms", "duration", "title", "artist", "album", "year", "track", "genre"]
assert isinstance(files, list) and len(files) == 4, files
for f in files:
    assert list(f) == keys, list(f)
    assert f["layer"] == 3 and f["version"] == "MPEG-1" and f["frequency"] == 44100, f
    assert f["channels"] == 2 and f["duration"] == 3 and abs(f["total_ms"] - 3000) < 60, f
lame, id3, plain, vbr = files
want = {"title": "Grüß \"quoted\"", "artist": "An Artist", "album": "The Album", "year": 1999,
        "track": 4, "genre": "Jazz", "bitrate": 160000}
assert {k: lame[k] for k in want} == want, lame
want = {"title": "Second Title", "artist": "Other", "album": "Record", "year": 2024,
        "track": 12, "genre": "Rock", "bitrate": 96000}
assert {k: id3[k] for k in want} == want, id3
assert all(plain[k] is None for k in keys[10:]) and plain["bitrate"] == 96000, plain
rate = int(open(d + "/vbr.rate").read())
assert abs(vbr["bitrate"] - rate) <= rate // 200 and vbr["bitrate"] not in (96000, 160000), (vbr, rate)
print("ok")
)PY";
  testdata::WriteFile(Dir / "check.py", std::vector<uint8_t>(Check.begin(), Check.end()));
  EXPECT_EQ(std::system(("python3 " + D + "/check.py " + D).c_str()), 0) << R.Out;
  // The plain output gains the keys the tags have, after the stream's.
  const auto Plain = Cadenzo({"info", D + "/id3v2.mp3"});
  EXPECT_NE(Plain.Out.find("duration: 3\ntitle: Second Title\nartist: Other\nalbum: Record\n"
                           "year: 2024\ntrack: 12\ngenre: Rock\n"),
            std::string::npos)
      << Plain.Out;
}

// `cadenzo help COMMAND` and the manual page name the same long options.
TEST(CadenzoTool, HelpAndTheManualPageNameTheSameOptions) {
  const auto Options = [](const std::string& Text) {
    std::set<std::string> Found;
    for (size_t At = 0; (At = Text.find("--", At)) != std::string::npos; At += 2) {
      size_t End = At + 2;
      while (End < Text.size() &&
             (std::islower(static_cast<unsigned char>(Text[End])) || Text[End] == '-'))
        ++End;
      if (End > At + 2) Found.insert(Text.substr(At, End - At));
    }
    return Found;
  };
  std::string Help;
  for (const char* Command : {"decode", "info", "play"})
    Help += Cadenzo({"help", Command}).Out;
  Help += Cadenzo({"--help"}).Out;
  const auto Page = testdata::ReadFile(fs::path(CADENZO_SOURCE_DIR) / "docs/man/cadenzo.1");
  std::string Man(Page.begin(), Page.end());
  for (size_t At; (At = Man.find("\\-")) != std::string::npos;)
    Man.replace(At, 2, "-");
  EXPECT_EQ(Options(Help), Options(Man));
}
