// SPDX-License-Identifier: MIT
// cadenzo decode: one input to a named output, or several, each to a WAV file beside it (or in
// a folder), in parallel; the player's frame loop into a file sink.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "decoder/MPEGPlayer.h"
#include "platform/rtl/SysUtils.h"
#include "tools/cadenzo/Commands.h"
#include "tools/cadenzo/FileSink.h"
#include "tools/cadenzo/Input.h"
#include "tools/cadenzo/Output.h"
#include "tools/cadenzo/Paths.h"
#include "tools/cadenzo/Progress.h"
#include "tools/cadenzo/TempFiles.h"

namespace {

// Turns the decode command line into a list of jobs and runs them on several threads. RunDecode
// parses the arguments, checks the output folder, lets PlanJobs match inputs to outputs and hands
// the list to TDecoder. There each thread loops in Work, taking the next index from an atomic
// counter, and Decode sends that input through a TMPEGPlayer into a TFileSink, committing the
// output only after the earlier steps succeeded. Errors travel as strings, an empty one meaning
// success. The threads share the jobs, options, progress display and input identities.
const char DecodeUsage[] =
    "usage: cadenzo decode [OPTIONS] INPUT [OUTPUT]\n"
    "       cadenzo decode [OPTIONS] INPUT...\n\n"
    "Decodes MPEG audio to 16-bit PCM. With one INPUT and an OUTPUT, writes OUTPUT: a WAV file\n"
    "when it ends in .wav, raw signed 16-bit little-endian samples otherwise, '-' raw samples on\n"
    "standard output. With several inputs (or an OUTPUT that is itself an existing MPEG audio\n"
    "file) each INPUT is written to its own .wav file beside it. INPUT '-' reads standard input.\n"
    "An existing file is kept unless --force is given; an input is never overwritten.\n\n"
    "  -f, --force          replace existing output files\n"
    "  -d, --directory DIR  write the outputs into DIR instead of beside the inputs\n"
    "  -j, --jobs N         decode N files at once (default: the number of processors)\n"
    "      --format FORMAT  wav or raw, whatever the output's name\n"
    "      --no-gapless     keep the encoder's delay and padding that a LAME tag gives (by\n"
    "                       default they are cut, leaving the music alone)\n"
    "      --start TIME     begin at TIME (seconds, m:ss or h:mm:ss, such as 1:30.5)\n"
    "      --length TIME    write only TIME of the input (from --start)\n"
    "  -q, --quiet          print nothing but errors\n"
    "  -v, --verbose        describe each stream and what was written\n";

// One decode: an input and the output it goes to (empty when it is skipped, see Skip).
struct TJob {
  std::string Input, Output;
  TFileSink::TFormat Format = TFileSink::TFormat::Wav;
  std::string Skip; // the reason, when the input is not decoded
};

// The extension is measured on the last path component, so a dot in a folder name is never cut at:
// "a.b/song.mp3" loses four characters and becomes "a.b/song".
std::string WithoutExtension(const std::string& Name) {
  return Name.substr(0, Name.size() - ExtractFileExt(ExtractFileName(Name)).size());
}

// The comparison ignores case, so "x.WAV" and "x.wav" both get a header; a name with another
// extension, or none, gives raw samples.
TFileSink::TFormat FormatByName(const std::string& Output) {
  return UpperCase(ExtractFileExt(ExtractFileName(Output))) == ".WAV" ? TFileSink::TFormat::Wav
                                                                      : TFileSink::TFormat::Raw;
}

// The jobs for the names of the command line; a usage error's message in Usage.
std::vector<TJob> PlanJobs(const std::vector<std::string>& Names, const TDecodeArgs& Options,
                           std::string& Usage) {
  // A negative Options.Format means that --format was not given, and the format suggested by the
  // name stands.
  const auto Chosen = [&](TFileSink::TFormat ByName) {
    return Options.Format < 0 ? ByName : static_cast<TFileSink::TFormat>(Options.Format);
  };
  struct stat Status {};
  // Two names are ambiguous. "a.mp3 b.mp3" is two inputs when b.mp3 exists, but input and output
  // when it does not; without an MPEG audio extension the second name is the output even if it
  // exists. With -d both are inputs.
  const bool Pair = Names.size() == 2 && Options.Directory.empty() &&
                    !(HasMPEGAudioExtension(Names[1]) && stat(Names[1].c_str(), &Status) == 0);
  // A lone '-' goes to standard output as raw samples unless --format says otherwise. With -d it
  // falls through to the loop below, which refuses it.
  if (Pair || (Names.size() == 1 && Names[0] == "-" && Options.Directory.empty())) {
    const std::string Output = Pair ? Names[1] : "-";
    const auto ByName = Output == "-" ? TFileSink::TFormat::Raw : FormatByName(Output);
    return {TJob{Names[0], Output, Chosen(ByName), {}}};
  }
  const TFileSink::TFormat Format = Chosen(TFileSink::TFormat::Wav);
  const std::string Ext = Format == TFileSink::TFormat::Wav ? ".wav" : ".raw";
  std::vector<TJob> Jobs;
  // Keyed by absolute name, so that a relative and an absolute spelling of one output meet in the
  // same entry.
  std::map<std::string, std::string> Taken; // output -> the input that writes it
  for (const std::string& Input : Names) {
    if (Input == "-") {
      Usage = "standard input ('-') is decoded alone, to an OUTPUT";
      // The empty list is no result by itself: the caller has to look at Usage first.
      return {};
    }
    TJob Job{Input, {}, Format, {}};
    const std::string Base =
        WithoutExtension(Options.Directory.empty() ? Input : ExtractFileName(Input));
    Job.Output = Options.Directory.empty() ? Base + Ext : Options.Directory + "/" + Base + Ext;
    const std::string Key = AbsoluteName(Job.Output);
    // emplace leaves an existing entry alone, so the first input keeps the output. For song.mp2
    // and song.mp3 in one folder, both aiming at song.wav, the second is skipped and It names the
    // first.
    const auto [It, New] = Taken.emplace(Key, Input);
    if (!New)
      Job.Skip = It->second == Input
                     ? Input + " is given more than once"
                     : Input + " is not decoded: " + Job.Output + " is the output of " + It->second;
    // A skipped job stays in the list, so that Work reports its reason and the exit status shows
    // it.
    Jobs.push_back(std::move(Job));
  }
  return Jobs;
}

// What -v tells of a stream before it is decoded.
std::string Description(TMPEGPlayer& Player, const std::string& Name) {
  // Indexed by Mode() & 3 below, which keeps any value within the four names.
  static const char* const Modes[] = {"stereo", "joint stereo", "dual channel", "single channel"};
  const int Seconds = Player.Duration();
  return Format("%s: MPEG-%s Layer %s, %d Hz, %s, %d kbit/s, %d:%.2d",
                {Name,
                 Player.Version() == 1 ? "1"
                 : Player.MPEG25()     ? "2.5"
                                       : "2",
                 Player.Layer() == 1   ? "I"
                 : Player.Layer() == 2 ? "II"
                                       : "III",
                 Player.Frequency(), Modes[Player.Mode() & 3], Player.BitRate() / 1000,
                 Seconds / 60, Seconds % 60});
}

// Runs a fixed list of jobs once. FJobs must be declared before FProgress: members are initialised
// in declaration order, and FProgress takes its names from FJobs, the constructor's parameter
// having been moved from by then.
class TDecoder {
public:
  TDecoder(std::vector<TJob> Jobs, const TDecodeArgs& Options)
      : FJobs(std::move(Jobs)), FOptions(Options),
        FProgress(Names(FJobs), !Options.Quiet && isatty(STDERR_FILENO) == 1) {
    // Every input's identity, so that no output replaces any of them.
    for (const TJob& Job : FJobs) {
      // Device and inode identify a file through links and other spellings of its name. An input
      // that cannot be examined is left out here; opening it in Decode reports the error.
      struct stat Status {};
      const int Got =
          Job.Input == "-" ? fstat(STDIN_FILENO, &Status) : stat(Job.Input.c_str(), &Status);
      if (Got == 0) FInputs.push_back({Status.st_dev, Status.st_ino});
    }
  }

  // Decodes every job, FOptions.Jobs at a time; the tool's exit status.
  int Run() {
    // The standard lets this return 0 when the number is unknown; one thread is used then.
    const unsigned Cores = std::thread::hardware_concurrency();
    size_t Threads = FOptions.Jobs > 0 ? static_cast<size_t>(FOptions.Jobs) : (Cores ? Cores : 1);
    // More threads than jobs would find nothing to do: -j 8 with three files gives three.
    if (Threads > FJobs.size()) Threads = FJobs.size();
    InstallTempFileCleanup(static_cast<int>(Threads));
    std::vector<std::thread> Workers;
    // Counts from 1 because the calling thread does a share itself: three threads are two workers
    // and the Work() call below.
    for (size_t t = 1; t < Threads; ++t)
      Workers.emplace_back([this] { Work(); });
    Work();
    // FFailed is final only after the last worker has ended, and the workers use this object until
    // then.
    for (std::thread& W : Workers)
      W.join();
    return FFailed ? ExitError : ExitOK;
  }

private:
  std::vector<TJob> FJobs;
  // A reference, so the caller's options must outlive the decoder.
  const TDecodeArgs& FOptions;
  TProgress FProgress;
  std::vector<TFileId> FInputs;
  // Index of the next job to hand out; it ends above FJobs.size(), since each thread goes one past
  // the end to learn that it is done.
  std::atomic<size_t> FNext{0};
  std::atomic<bool> FFailed{false};

  static std::vector<std::string> Names(const std::vector<TJob>& Jobs) {
    std::vector<std::string> Result;
    for (const TJob& Job : Jobs)
      Result.push_back(Job.Input == "-" ? "standard input" : Job.Input);
    return Result;
  }

  void Work() {
    // The atomic increment gives each index to exactly one thread, so a job needs no lock.
    for (size_t I; (I = FNext++) < FJobs.size();) {
      // A skip reason takes the path of a decoding error: it is printed and makes the exit status
      // ExitError, while the remaining jobs still run.
      const std::string Error = FJobs[I].Skip.empty() ? Decode(I) : FJobs[I].Skip;
      // Also reached by jobs for which Started was never called, such as skipped ones or those
      // whose input did not open.
      FProgress.Finished(I);
      if (!Error.empty()) {
        FProgress.Message("cadenzo: " + Error);
        FFailed = true;
      }
    }
  }

  // One job; empty on success, else the message.
  std::string Decode(size_t I) {
    // The input is opened and a frame found before the output is opened, so an unreadable or
    // foreign input never gets as far as touching its output.
    const TJob& Job = FJobs[I];
    TInput Input;
    if (std::string Error = Input.Open(Job.Input); !Error.empty()) return Error;
    TMPEGPlayer Player;
    Player.SetGapless(FOptions.Gapless);
    Player.LoadFromStream(Input.TakeStream());
    if (!Player.FrameFound()) return "no MPEG audio in " + Input.Shown();
    if (FOptions.Verbose) FProgress.Message(Description(Player, Input.Shown()));
    TOutput Output;
    if (std::string Error = Output.Open(Job.Output, FOptions.Force, FInputs); !Error.empty())
      return Error;
    TFileSink Sink(Output.File(), Job.Format);
    const int64_t Total = static_cast<int64_t>(Player.TotalMS() * 1000.0);
    // Playing time in microseconds that the progress display counts towards; it does not limit
    // what is decoded, which is the sink's window's task.
    int64_t Window = Total;
    if (FOptions.StartMicroseconds > 0 || FOptions.LengthMicroseconds >= 0) {
      // The frame that holds the start, then the samples before it within that frame dropped.
      const int Rate = Player.Frequency();
      const int64_t Start = TimeToSamples(FOptions.StartMicroseconds, Rate);
      // Seek lands on a frame, usually before Start. With Start 44100 and Landed 43776 (38 frames
      // of 1152), the sink drops the first 324 samples.
      const int64_t Landed = Player.Seek(Start);
      // A gap of a whole frame or more means that no frame holding the start was reached. This is
      // only a message; the job goes on and does not fail for it.
      if (Start - Landed >= SamplesPerFrame(Player) && !FOptions.Quiet)
        FProgress.Message("cadenzo: " + Input.Shown() + " ends before --start");
      Sink.SetWindow(Start - Landed, FOptions.LengthMicroseconds < 0
                                         ? -1
                                         : TimeToSamples(FOptions.LengthMicroseconds, Rate));
      // For a 10 s input with --start 8 and --length 5 this gives 2 s, and the minimum below keeps
      // 2 s; a start beyond the end gives 0.
      Window = std::max<int64_t>(0, Total - FOptions.StartMicroseconds);
      if (FOptions.LengthMicroseconds >= 0) Window = std::min(Window, FOptions.LengthMicroseconds);
    }
    TProgress::TFile& Shown = FProgress.File(I);
    Shown.TotalMicroseconds = static_cast<uint64_t>(Window);
    FProgress.Started(I);
    // Frames of one stream all have the length of its first.
    const double FrameMicroseconds =
        Player.Frequency() > 0 ? 1e6 * SamplesPerFrame(Player) / Player.Frequency() : 0.0;
    // Runs after each frame the sink takes, including those it drops before the window. At 44100
    // Hz a frame of 1152 samples lasts about 26122 microseconds, so 100 frames show as 2.61 s.
    // Relaxed order is enough, as the number only feeds the display.
    Sink.OnFrame = [&](uint64_t Frames) {
      Shown.DoneMicroseconds.store(static_cast<uint64_t>(Frames * FrameMicroseconds),
                                   std::memory_order_relaxed);
      if (Sink.Full()) Player.Stop(); // the rest is not wanted
    };
    std::string Error;
    // An exception escaping from a worker thread would terminate the whole program; caught here,
    // it becomes the message of this job alone.
    try {
      Player.DecodeAll(Sink);
    } catch (const std::exception& E) {
      Error = E.what();
    }
    const std::string Shown_ = Job.Output == "-" ? "standard output" : Job.Output;
    // Each step below runs only if those before it succeeded, so the first error is the one
    // reported. Finish comes before Commit because it flushes the last samples and fills in the
    // WAV sizes, and CheckComplete does too, so that output from an input that changed meanwhile
    // is discarded.
    if (Error.empty() && !Sink.Finish())
      Error = "cannot write " + Shown_ + ": " + std::strerror(Sink.Error());
    if (Error.empty()) Error = Input.CheckComplete();
    if (Error.empty()) Error = Output.Commit();
    if (!Error.empty()) {
      Output.Discard();
      return Error;
    }
    if (FOptions.Verbose)
      FProgress.Message(Format("%s: %s frames written to %s",
                               {Input.Shown(), std::to_string(Sink.Frames()), Shown_}));
    if (FOptions.Verbose && Player.ConcealedFrames() > 0)
      FProgress.Message(Format("%s: %s damaged frames muted",
                               {Input.Shown(), std::to_string(Player.ConcealedFrames())}));
    return {};
  }

  // Samples per channel: 384 in Layer I, 1152 in Layer II, and in Layer III 1152 for MPEG-1 but
  // 576 for the lower sampling rates, where Version() is 0.
  static int SamplesPerFrame(TMPEGPlayer& Player) {
    if (Player.Layer() == 1) return 384;
    return Player.Layer() == 3 && Player.Version() == 0 ? 576 : 1152;
  }
};

int RunDecode(const std::vector<std::string>& Args) {
  TDecodeArgs Options;
  std::string Usage = ParseDecodeArgs(Args, Options);
  if (!Usage.empty()) return UsageError(DecodeCommand, Usage);
  const std::vector<std::string>& Names = Options.Names;
  if (!Options.Directory.empty()) {
    struct stat Status {};
    // Checked once before any decoding, so a bad folder gives one message instead of one for each
    // input. A path that exists but is no folder is reported as ENOTDIR.
    const int Error = stat(Options.Directory.c_str(), &Status) != 0 ? errno
                      : S_ISDIR(Status.st_mode)                     ? 0
                                                                    : ENOTDIR;
    if (Error != 0) {
      ReportError("cannot write into " + Options.Directory + ": " + std::strerror(Error));
      return ExitError;
    }
  }
  std::vector<TJob> Jobs = PlanJobs(Names, Options, Usage);
  if (!Usage.empty()) return UsageError(DecodeCommand, Usage);
  TDecoder Decoder(std::move(Jobs), Options);
  return Decoder.Run();
}

} // namespace

// Returns the usage error, or an empty string. After an error Names is empty, though other fields
// may already hold parsed values.
std::string ParseDecodeArgs(const std::vector<std::string>& Args, TDecodeArgs& Parsed) {
  // The capital letters are only codes for the switch below. They are absent from the short option
  // string, so these options have no short form.
  static const option Long[] = {
      {"force", no_argument, nullptr, 'f'},        {"directory", required_argument, nullptr, 'd'},
      {"jobs", required_argument, nullptr, 'j'},   {"format", required_argument, nullptr, 'F'},
      {"quiet", no_argument, nullptr, 'q'},        {"verbose", no_argument, nullptr, 'v'},
      {"no-gapless", no_argument, nullptr, 'G'},   {"start", required_argument, nullptr, 'S'},
      {"length", required_argument, nullptr, 'L'}, {nullptr, 0, nullptr, 0}};
  Parsed = {};
  std::string Error =
      ParseOptions(Args, "fd:j:qv", Long, Parsed.Names, [&](int Option, const char* Value) {
        switch (Option) {
        case 'f':
          Parsed.Force = true;
          break;
        case 'q':
          Parsed.Quiet = true;
          break;
        case 'v':
          Parsed.Verbose = true;
          break;
        case 'G':
          Parsed.Gapless = false;
          break;
        case 'd':
          Parsed.Directory = Value;
          break;
        case 'j': {
          char* End = nullptr;
          const long N = std::strtol(Value, &End, 10);
          // End stops at the first character that is not part of the number, which refuses "4x". A
          // number too big for long is clamped by strtol and so fails the range check.
          if (*Value == '\0' || *End != '\0' || N < 1 || N > 1024)
            return std::string("-j takes a number of jobs from 1 to 1024, not ") + Value;
          Parsed.Jobs = static_cast<int>(N);
          break;
        }
        case 'S':
          // ParseTime's own message, if any, becomes the result of the parse.
          return ParseTime("--start", Value, Parsed.StartMicroseconds);
        case 'L':
          return ParseTime("--length", Value, Parsed.LengthMicroseconds);
        case 'F':
          if (std::strcmp(Value, "wav") == 0)
            Parsed.Format = static_cast<int>(TFileSink::TFormat::Wav);
          else if (std::strcmp(Value, "raw") == 0)
            Parsed.Format = static_cast<int>(TFileSink::TFormat::Raw);
          else
            return std::string("--format takes wav or raw, not ") + Value;
          break;
        }
        return std::string();
      });
  if (Error.empty() && Parsed.Names.empty()) Error = "decode takes at least one INPUT";
  if (!Error.empty()) Parsed.Names.clear();
  // Quiet wins over verbose in whichever order they were given.
  if (Parsed.Quiet) Parsed.Verbose = false;
  return Error;
}

const TCommand DecodeCommand{"decode", "decode files to WAV or raw 16-bit PCM", DecodeUsage,
                             RunDecode};
