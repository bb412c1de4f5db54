// SPDX-License-Identifier: MIT
// The cadenzo tool: output formats, usage and help, and info's keys (what it does to files is
// CadenzoFilesTest's table).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "tests/support/Encoders.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;
using testdata::RunProgram;

namespace {

// Runs the built command-line program as a child process and judges it by exit status, standard
// output, standard error and the files it leaves. Inputs are reference bitstreams or signals
// encoded in a temporary directory that belongs to one test. For cuts and joins the yardstick is
// the tool's own full decode, so those tests check consistency, not decoding accuracy. The
// statuses expected are 0 for success, 2 for a usage error and 1 for a run that cannot be carried
// out. Tests share nothing but the process environment, which the libsoxr test changes and puts
// back.
testdata::TProcessResult Cadenzo(const std::vector<std::string>& Args) {
  return RunProgram(testdata::CadenzoTool(), Args);
}

// Goes from the last byte down, so the byte at At ends up lowest: 44 AC 00 00 (hex) becomes
// 0x0000AC44, which is 44100. Bytes may be at most 4, the width of V, and At + Bytes must lie
// within B, so callers assert the size first.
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
  // An output named - gets the samples without a header, and these bytes are what both files below
  // are held against.
  const auto Stdout = Cadenzo({"decode", Input.string(), "-"});
  ASSERT_EQ(Stdout.ExitStatus, 0) << Stdout.Err;
  ASSERT_EQ(Cadenzo({"decode", Input.string()}).ExitStatus, 0); // song.wav beside it
  ASSERT_EQ(Cadenzo({"decode", Input.string(), (Dir / "song.pcm").string()}).ExitStatus, 0);

  const auto Raw = testdata::ReadFile(Dir / "song.pcm");
  EXPECT_EQ(std::string(Raw.begin(), Raw.end()), Stdout.Out);
  const auto Wav = testdata::ReadFile(Dir / "song.wav");
  // A plain PCM header takes 12 bytes for RIFF and WAVE, 24 for the fmt chunk and 8 for the start
  // of the data chunk, 44 in all. This has to be an ASSERT, because the fixed offsets below are
  // read without a bounds check.
  ASSERT_EQ(Wav.size(), Raw.size() + 44);
  EXPECT_EQ(std::memcmp(Wav.data(), "RIFF", 4), 0);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
  EXPECT_EQ(LE(Wav, 4, 4), Raw.size() + 36);
  EXPECT_EQ(std::memcmp(Wav.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(LE(Wav, 20, 2), 1u); // PCM
  EXPECT_EQ(LE(Wav, 22, 2), 2u); // channels
  EXPECT_EQ(LE(Wav, 24, 4), 44100u);
  // Bytes per second: two channels of 2 bytes make 4 bytes a sample frame, hence 176400.
  EXPECT_EQ(LE(Wav, 28, 4), 44100u * 4);
  EXPECT_EQ(LE(Wav, 34, 2), 16u);
  EXPECT_EQ(LE(Wav, 40, 4), Raw.size());
  EXPECT_EQ(std::memcmp(Wav.data() + 44, Raw.data(), Raw.size()), 0);
  // The mask keeps a single permission bit, so mode 0644 passes whatever its other bits, while
  // 0600, the mode mkstemp gives a file, would fail.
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
    // The rows cover a missing or unknown command, a missing input, an unknown option, a value
    // that is out of range, absent or unsupported, and a value given to a flag. The input a is
    // never created here, so the status has to come from the arguments.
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
  // rfind with position 0 can match only at the very start, so it gives 0 for a prefix and npos
  // otherwise. The later checks of messages use the same idiom, which leaves the text after the
  // prefix free.
  EXPECT_EQ(Version.Out.rfind("cadenzo ", 0), 0u);
}

// --start and --length cut exactly the samples a full decode has there, from a file and from a
// pipe, into raw PCM and into a WAV file whose header counts them.
TEST(CadenzoTool, DecodeStartAndLengthCutTheFullDecode) {
  if (testdata::FindProgram("lame").empty() || testdata::FindProgram("twolame").empty() ||
      testdata::FindProgram("sox").empty())
    GTEST_SKIP() << "lame, twolame and sox are needed";
  testdata::TTempDir Dir;
  // The rows below rely on the length of 8 seconds: a start at 7.9 must still find samples and a
  // start at 9 must not.
  const fs::path Wav = testdata::SoxSignal(Dir / "signal.wav", 8);
  testdata::Encode("lame", {"--quiet", "-b", "128"}, Wav, Dir / "cbr.mp3");
  testdata::Encode("lame", {"--quiet", "-V", "2"}, Wav, Dir / "vbr.mp3");
  // This file decodes at 22050 Hz, so its row counts at that rate: 2.3 s is frame 50715 and 0.7 s
  // is 15435 frames.
  testdata::Encode("lame", {"--quiet", "--resample", "22.05", "-b", "32"}, Wav, Dir / "lsf.mp3");
  testdata::Encode("twolame", {"--quiet", "-b", "192"}, Wav, Dir / "l2.mp2");
  // From and Count are the times multiplied by the file's rate: 1.5 s at 44100 Hz is frame 66150,
  // and 2 s is 88200 frames. A length that runs past the end, such as 1:00 here, is written as -1,
  // since the exact total depends on the encoder's padding.
  struct TCase {
    const char* File;
    std::vector<std::string> Options;
    int64_t From, Count; // sample frames of the full decode; Count -1: to its end
    bool Piped = false;
  } const Cases[] = {
      {"cbr.mp3", {"--start", "1.5", "--length", "2"}, 66150, 88200},
      {"cbr.mp3", {"--start", "0:01.25"}, 55125, -1},
      {"cbr.mp3", {"--length", "0.5"}, 0, 22050},
      {"cbr.mp3", {"--start=0:00:02.5", "--length=1:00"}, 110250, -1},
      {"cbr.mp3", {"--start", "1.5", "--length", "2"}, 66150, 88200, true},
      {"vbr.mp3", {"--start", "7.9", "--length", "5"}, 348390, -1},
      {"vbr.mp3", {"--start", ".25", "--length", "0.01"}, 11025, 441},
      {"lsf.mp3", {"--start", "2.3", "--length", "0.7"}, 50715, 15435},
      {"l2.mp2", {"--start", "3", "--length", "1"}, 132300, 44100},
      {"l2.mp2", {"--start", "2", "--length", "0"}, 88200, 0},
      {"l2.mp2", {"--start", "9"}, 0, 0}, // past the end: nothing
  };
  for (const TCase& C : Cases) {
    const std::string File = (Dir / C.File).string();
    const auto Full = Cadenzo({"decode", File, "-"});
    ASSERT_EQ(Full.ExitStatus, 0) << Full.Err;
    // Each file decodes to two 16-bit channels, so a sample frame is 4 bytes.
    const size_t Total = Full.Out.size() / 4;
    const size_t From = static_cast<size_t>(C.From);
    const size_t Count = C.Count < 0 ? Total - From : static_cast<size_t>(C.Count);
    // substr throws when its start lies beyond the string. The row that starts past the end
    // therefore carries From 0 and Count 0, not its real position.
    const std::string Want = Full.Out.substr(4 * From, 4 * Count);
    std::string Options;
    for (const std::string& O : C.Options)
      Options += " '" + O + "'";
    SCOPED_TRACE(std::string(C.File) + Options + (C.Piped ? " from a pipe" : ""));

    std::vector<std::string> Args = {"decode"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    if (C.Piped) {
      // The two dashes stand for standard input and standard output, which the shell ties to
      // files. Every path and option is in single quotes so that the shell passes it on as one
      // word.
      const std::string Line = "'" + testdata::CadenzoTool() + "' decode" + Options + " - - < '" +
                               File + "' > '" + (Dir / "piped.raw").string() + "'";
      ASSERT_EQ(std::system(Line.c_str()), 0);
      const auto Got = testdata::ReadFile(Dir / "piped.raw");
      EXPECT_EQ(std::string(Got.begin(), Got.end()), Want);
      continue;
    }
    Args.insert(Args.end(), {File, "-"});
    const auto Raw = Cadenzo(Args);
    EXPECT_EQ(Raw.ExitStatus, 0) << Raw.Err;
    EXPECT_EQ(Raw.Out.size(), Want.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print the whole binary output; the size
    // check before it already reports both lengths.
    EXPECT_TRUE(Raw.Out == Want);
    // Only the row that starts past the end matches: the row with --length 0 also wants no
    // samples, but its From is 88200. Starting too late is thus a success with a message, not a
    // failure.
    if (C.From == 0 && C.Count == 0) {
      EXPECT_EQ(Raw.Err, "cadenzo: " + File + " ends before --start\n");
    }
    // Replaces the trailing - with a file name, so the same cut is made again as WAV.
    Args.back() = (Dir / "cut.wav").string();
    // cut.wav is still there from the row before, so the later rows write over an existing file,
    // hence -f. It goes in right after the command word.
    Args.insert(Args.begin() + 1, "-f");
    ASSERT_EQ(Cadenzo(Args).ExitStatus, 0);
    const auto Cut = testdata::ReadFile(Dir / "cut.wav");
    // Must stop the test on a mismatch, because a file shorter than 44 bytes would put Cut.begin()
    // + 44 past its end.
    ASSERT_EQ(Cut.size(), 44 + Want.size());
    EXPECT_EQ(LE(Cut, 40, 4), Want.size());
    EXPECT_TRUE(std::string(Cut.begin() + 44, Cut.end()) == Want);
  }
}

// --start in a later part of another rate (lame files of 44.1 and 48 kHz joined): times count at
// the first part's rate, and the output goes on as the full decode does from there. The
// resampler starts afresh at the landing frame, so its samples are the full decode's shifted by
// less than a sample: the best alignment is the full decode's own position, and every channel
// keeps its level.
TEST(CadenzoTool, DecodeStartInAPartOfAnotherRate) {
  if (testdata::FindProgram("lame").empty() || testdata::FindProgram("sox").empty())
    GTEST_SKIP() << "lame and sox are needed";
  testdata::TTempDir Dir;
  const fs::path Wav = testdata::SoxSignal(Dir / "signal.wav", 4);
  std::vector<uint8_t> Joined = testdata::ReadFile(
      testdata::Encode("lame", {"--quiet", "-b", "128"}, Wav, Dir / "first.mp3"));
  const std::vector<uint8_t> Second = testdata::ReadFile(testdata::Encode(
      "lame", {"--quiet", "--resample", "48", "-b", "160"}, Wav, Dir / "second.mp3"));
  // MP3 frames carry their own headers, so plain concatenation gives one playable stream whose
  // rate changes after about 4 seconds.
  Joined.insert(Joined.end(), Second.begin(), Second.end());
  const fs::path File = Dir / "joined.mp3";
  testdata::WriteFile(File, Joined);
  const auto Full = Cadenzo({"decode", File.string(), "-"});
  ASSERT_EQ(Full.ExitStatus, 0) << Full.Err;
  // Frame 10 of channel 1 is at byte 4 * 10 + 2 = 42. memcpy avoids an unaligned read, and the
  // double keeps differences and squares from overflowing 16 bits.
  const auto Pcm = [](const std::string& Bytes, size_t Frame, int Channel) {
    int16_t V;
    std::memcpy(&V, Bytes.data() + 4 * Frame + 2 * static_cast<size_t>(Channel), 2);
    return static_cast<double>(V);
  };
  const size_t Total = Full.Out.size() / 4;
  // The first part alone lasts about 4 seconds, so more than 7 shows that the second was decoded
  // too. All the starts below fall in that second part.
  ASSERT_GT(Total, 44100u * 7);
  for (const char* Start : {"4.5", "6.25", "7.1"}) {
    SCOPED_TRACE(std::string("--start ") + Start);
    // Adding 0.5 before truncating rounds to the nearest frame, so a product such as 7.1 * 44100
    // that lands just under 313110 does not lose one.
    const size_t From = static_cast<size_t>(std::stod(Start) * 44100 + 0.5);
    const auto Cut = Cadenzo({"decode", "--start", Start, "--length", "0.5", File.string(), "-"});
    ASSERT_EQ(Cut.ExitStatus, 0) << Cut.Err;
    ASSERT_EQ(Cut.Out.size(), 4u * 22050);
    const auto ToEnd = Cadenzo({"decode", "--start", Start, File.string(), "-"});
    EXPECT_NEAR(static_cast<double>(ToEnd.Out.size() / 4), static_cast<double>(Total - From), 1);
    for (int C = 0; C < 2; ++C) {
      // Squared differences against the full decode shifted by Lag, past the resampler's start.
      const auto Error = [&](int Lag) {
        double Sum = 0;
        for (size_t I = 2000; I < 22050; ++I)
          Sum += std::pow(Pcm(Cut.Out, I, C) - Pcm(Full.Out, From + I + Lag, C), 2);
        return Sum;
      };
      double Level = 0, Want = 0;
      for (size_t I = 2000; I < 22050; ++I) {
        Level += std::pow(Pcm(Cut.Out, I, C), 2);
        Want += std::pow(Pcm(Full.Out, From + I, C), 2);
      }
      // The ratio of the two energies in decibels; 0.1 dB allows about 2.3 percent in power. This
      // catches a channel that is lost or scaled, which alignment alone might not show.
      EXPECT_NEAR(10 * std::log10(Level / Want), 0, 0.1) << "channel " << C;
      // A cut one whole frame off would match better at lag 1 or -1. Position 0 must beat each
      // neighbour by a factor of two, not just narrowly.
      for (const int Lag : {-2, -1, 1, 2})
        EXPECT_LT(Error(0), Error(Lag) / 2) << "channel " << C << ", lag " << Lag;
    }
  }
}

// A TIME that is not seconds, m:ss or h:mm:ss is a usage error that names it, for decode and play.
TEST(CadenzoTool, BadTimesAreUsageErrors) {
  // Near misses of valid forms: 1:60 has too many seconds, 1:2:3:4 too many fields, and 1. has no
  // digit after its point, whereas .25 is accepted in the cutting test.
  for (const std::string Bad :
       {"", "abc", "-1", "1:60", "1:2:3:4", "1.", "1:.5", "1e3", "1:-5", " 1", "1,5", "1:5:"}) {
    for (const char* Command : {"decode", "play"}) {
      // play's options are read by its own program.
      if (std::string(Command) == "play" && !testdata::PlayBuilt()) continue;
      for (const char* Option : {"--start", "--length"}) {
        if (std::string(Command) == "play" && std::string(Option) == "--length") continue;
        // x.mp3 is not created here, so the expected message shows that the time is judged before
        // the input matters.
        const auto R = Cadenzo({Command, Option, Bad, "x.mp3"});
        EXPECT_EQ(R.ExitStatus, 2) << Command << " " << Option << " '" << Bad << "'";
        EXPECT_EQ(R.Err.rfind("cadenzo: " + std::string(Option) +
                                  " takes a time as seconds, m:ss or h:mm:ss, not '" + Bad + "'\n",
                              0),
                  0u)
            << R.Err;
      }
    }
  }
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
  // The commands are joined with &&, so one failing tool fails the whole setup. The title has
  // UTF-8 letters and double quotes, which JSON must carry and escape. id3v2.mp3 is copied before
  // it is tagged, so plain.mp3 stays without tags.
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
  // Python dicts keep the order of the JSON text, so comparing list(f) with keys checks order as
  // well as presence. Absent tags must be null, not left out. The 60 ms allowance covers about two
  // frames of 26 ms of encoder padding, and rate // 200 allows half a percent.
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
  // A failed assert makes Python exit with a nonzero status, which system passes back; the JSON is
  // then printed for diagnosis.
  EXPECT_EQ(std::system(("python3 " + D + "/check.py " + D).c_str()), 0) << R.Out;
  // The plain output gains the keys the tags have, after the stream's.
  const auto Plain = Cadenzo({"info", D + "/id3v2.mp3"});
  EXPECT_NE(Plain.Out.find("duration: 3\ntitle: Second Title\nartist: Other\nalbum: Record\n"
                           "year: 2024\ntrack: 12\ngenre: Rock\n"),
            std::string::npos)
      << Plain.Out;
}

// cadenzo runs cadenzo-info and cadenzo-play for `info` and `play`, beside it or in libexec: a
// cadenzo without them says which program it could not run, and fails.
TEST(CadenzoTool, AMissingHelperProgramIsAnError) {
  testdata::TTempDir Dir;
  fs::create_directories(Dir / "bin");
  // Only the main program is copied, so neither bin nor libexec under Dir holds a helper.
  fs::copy_file(testdata::CadenzoTool(), Dir / "bin/cadenzo");
  const std::string Sample = std::string(CADENZO_SOURCE_DIR) + "/samples/sample.mp3";
  for (const char* Command : {"info", "play"}) {
    const auto R = RunProgram((Dir / "bin/cadenzo").string(), {Command, Sample});
    EXPECT_EQ(R.ExitStatus, 1) << Command;
    // The message names the libexec path, not the one beside the program.
    EXPECT_EQ(R.Err, "cadenzo: cannot run " + (Dir / "libexec/cadenzo/cadenzo-").string() +
                         Command + ": No such file or directory\n");
    EXPECT_EQ(R.Out, "");
  }
  // Their usage is cadenzo's own.
  const auto Help = RunProgram((Dir / "bin/cadenzo").string(), {"help", "info"});
  EXPECT_EQ(Help.ExitStatus, 0);
  EXPECT_EQ(Help.Out.rfind("usage: cadenzo info [--json] INPUT...", 0), 0u) << Help.Out;
}

// libsoxr is loaded only for a part of another sampling frequency: on a machine without it, that
// decode fails with the reason and leaves no output, and every other decode is unchanged.
TEST(CadenzoTool, WithoutLibsoxrOnlyARateConversionFails) {
  testdata::TTempDir Dir;
  const std::string D = Dir.Path().string();
  const std::string Make = "cd " + D +
                           " && sox -n -r 44100 -c 2 -b 16 a.wav synth 1 sine 440 sine 550"
                           " && sox -n -r 22050 -c 2 -b 16 b.wav synth 1 sine 330 sine 660"
                           " && sox -n -r 44100 -c 1 -b 16 c.wav synth 1 sine 770"
                           " && lame --quiet -b 128 --resample 44.1 a.wav a.mp3"
                           " && lame --quiet -b 64 --resample 22.05 b.wav b.mp3"
                           " && lame --quiet -b 96 --resample 44.1 c.wav c.mp3"
                           " && cat a.mp3 b.mp3 >rate.mp3 && cat a.mp3 c.mp3 >mono.mp3";
  ASSERT_EQ(std::system(Make.c_str()), 0);
  // Both decodes run first with the library available. The first shows that the conversion works
  // here, so the later failure can be put down to hiding libsoxr; the second is the output to
  // compare with.
  const auto Converted = Cadenzo({"decode", D + "/rate.mp3", "-"});
  ASSERT_EQ(Converted.ExitStatus, 0) << Converted.Err;
  const auto Mono = Cadenzo({"decode", D + "/mono.mp3", "-"});
  ASSERT_EQ(Mono.ExitStatus, 0) << Mono.Err;

  const char* Asan = std::getenv("ASAN_OPTIONS");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  // After that, Asan serves only to tell whether the variable was set.
  const std::string AsanBefore = Asan ? Asan : "";
  // The preloaded library comes before a sanitizer's runtime.
  setenv("ASAN_OPTIONS", (AsanBefore + ":verify_asan_link_order=0").c_str(), 1);
  // Affects only programs started from now on, as this process is already loaded. No ASSERT may
  // stand between here and the unsetenv calls: it would return early and leave the settings to
  // later tests.
  setenv("LD_PRELOAD", CADENZO_HIDE_LIBRARY, 1);
  setenv("CADENZO_TEST_HIDE_LIBRARY", "libsoxr", 1);
  const auto Failed = Cadenzo({"decode", D + "/rate.mp3", D + "/rate.wav"});
  const auto Unconverted = Cadenzo({"decode", D + "/mono.mp3", "-"});
  unsetenv("LD_PRELOAD");
  unsetenv("CADENZO_TEST_HIDE_LIBRARY");
  // A variable that was unset is removed again, not left as an empty string.
  Asan ? setenv("ASAN_OPTIONS", AsanBefore.c_str(), 1) : unsetenv("ASAN_OPTIONS");

  EXPECT_EQ(Failed.ExitStatus, 1);
  EXPECT_EQ(
      Failed.Err.rfind("cadenzo: cannot convert 22050 Hz to 44100 Hz: /nonexistent/libsoxr", 0), 0u)
      << Failed.Err;
  EXPECT_NE(Failed.Err.find("cannot open shared object file"), std::string::npos) << Failed.Err;
  // The failed run was given a file name, not -, so that a partly written output would show up
  // here.
  EXPECT_FALSE(fs::exists(Dir / "rate.wav"));
  EXPECT_EQ(Unconverted.ExitStatus, 0) << Unconverted.Err;
  EXPECT_TRUE(Unconverted.Out == Mono.Out);
}

// `cadenzo help COMMAND` and the manual page name the same long options.
TEST(CadenzoTool, HelpAndTheManualPageNameTheSameOptions) {
  const auto Options = [](const std::string& Text) {
    std::set<std::string> Found;
    // Collects each -- followed by lower-case letters or hyphens: [--json] gives --json, and
    // --start=1 gives --start. A bare -- is passed over, and the set makes order and repeats
    // irrelevant.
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
  // Manual pages write a literal hyphen as a backslash and a hyphen, so an option there only looks
  // like --force after this. Each round shortens the text by one character, so the loop ends.
  for (size_t At; (At = Man.find("\\-")) != std::string::npos;)
    Man.replace(At, 2, "-");
  // Equality works both ways: an option added to the help or to the manual page alone fails the
  // test.
  EXPECT_EQ(Options(Help), Options(Man));
}
