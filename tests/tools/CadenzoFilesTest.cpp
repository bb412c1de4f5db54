// SPDX-License-Identifier: MIT
// What `cadenzo decode` and `cadenzo info` do to the files around them: one table of command
// lines, each run in a folder of its own set up as the row says, with the folder's contents,
// the exit status and the message checked afterwards. Signals, a full disk, a shrinking input,
// pipes and the progress line on a terminal are rows too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "tests/support/Process.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Bytes(const std::string& S) {
  return TBytes(S.begin(), S.end());
}

// Runs a shell command line of the test's own (the encoders making fixtures).
void Shell(const std::string& Command) {
  ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
}

// Files made once by Debian's encoders, and their decodes by `cadenzo decode FILE -`.
struct TFixtures {
  testdata::TTempDir Dir;
  std::map<std::string, TBytes> Files; // name -> contents
  std::map<std::string, TBytes> Pcm;   // MPEG file name -> raw decode
  std::map<std::string, int> Channels, Rates;
};

const TFixtures& Fixtures() {
  static TFixtures* Made = [] {
    auto* F = new TFixtures;
    const std::string D = F->Dir.Path().string();
    Shell("cd " + D +
          " && sox -n -r 44100 -c 2 -b 16 tone.wav synth 2 sine 440 sine 660 gain -3"
          " && lame --quiet -b 128 tone.wav a.mp3"
          " && sox -n -r 22050 -c 1 -b 16 low.wav synth 1 sine 300 gain -3"
          " && lame --quiet -m m -b 32 low.wav b.mp3"
          " && sox -n -r 44100 -c 2 -b 16 pcm.wav synth 1 sine 1000"
          " && for i in $(seq 1 40); do cat a.mp3; done > long.mp3"
          " && head -c 5000 /dev/urandom | tr -d '\\377' > junk.bin");
    for (const char* Name : {"a.mp3", "b.mp3", "pcm.wav", "long.mp3", "junk.bin"})
      F->Files[Name] = testdata::ReadFile(F->Dir / Name);
    for (const char* Name : {"a.mp3", "b.mp3", "long.mp3"}) {
      const auto R =
          testdata::RunProgram(testdata::CadenzoTool(), {"decode", (F->Dir / Name).string(), "-"});
      F->Pcm[Name] = Bytes(R.Out);
    }
    F->Channels = {{"a.mp3", 2}, {"b.mp3", 1}, {"long.mp3", 2}};
    F->Rates = {{"a.mp3", 44100}, {"b.mp3", 22050}, {"long.mp3", 44100}};
    return F;
  }();
  return *Made;
}

uint32_t LE(const TBytes& B, size_t At, int Count) {
  uint32_t V = 0;
  for (int i = Count - 1; i >= 0; --i)
    V = (V << 8) | B[At + static_cast<size_t>(i)];
  return V;
}

// A WAV file of Source's decode, with real sizes (Sized) or the streaming ones.
std::string CheckWav(const TBytes& Wav, const std::string& Source, bool Sized) {
  const TFixtures& F = Fixtures();
  const TBytes& Pcm = F.Pcm.at(Source);
  if (Wav.size() != Pcm.size() + 44) return "size " + std::to_string(Wav.size());
  if (std::memcmp(Wav.data(), "RIFF", 4) || std::memcmp(Wav.data() + 8, "WAVEfmt ", 8) ||
      std::memcmp(Wav.data() + 36, "data", 4))
    return "not a WAV header";
  const uint32_t Channels = static_cast<uint32_t>(F.Channels.at(Source));
  const uint32_t Rate = static_cast<uint32_t>(F.Rates.at(Source));
  if (LE(Wav, 20, 2) != 1 || LE(Wav, 22, 2) != Channels || LE(Wav, 24, 4) != Rate ||
      LE(Wav, 28, 4) != Rate * Channels * 2 || LE(Wav, 32, 2) != Channels * 2 ||
      LE(Wav, 34, 2) != 16)
    return "wrong format fields";
  const uint32_t Data = Sized ? static_cast<uint32_t>(Pcm.size()) : 0xFFFFFFFFu;
  const uint32_t Riff = Sized ? Data + 36 : 0xFFFFFFFFu;
  if (LE(Wav, 4, 4) != Riff || LE(Wav, 40, 4) != Data) return "wrong size fields";
  if (std::memcmp(Wav.data() + 44, Pcm.data(), Pcm.size()) != 0) return "wrong samples";
  return {};
}

// What a folder entry is. Before a run: "a.mp3" (a copy of that fixture), "text" (the bytes
// "keep"), "empty", "->NAME" (a symbolic link), "dir/", "fifo|", "null" and "full" (devices
// like /dev/null and /dev/full), "socket=" (a listening socket whose reader keeps what it gets).
// After: "=" (as before), "wav:a.mp3", "streamwav:a.mp3", "raw:a.mp3" (a decode of that
// fixture), "*" (anything), or one of the kinds above, unchanged.
using TFolder = std::vector<std::pair<std::string, std::string>>;

struct TSocketReader {
  int Listener = -1;
  std::thread Reader;
  std::string Got;
  ~TSocketReader() {
    if (Reader.joinable()) Reader.join();
    if (Listener >= 0) close(Listener);
  }
};

// Makes the row's folder; Special devices need root, so they stand in for /dev/null and
// /dev/full (which a regression must never replace) only where they can be made.
void MakeEntry(const fs::path& Dir, const std::string& Name, const std::string& Kind,
               TSocketReader& Socket) {
  const fs::path P = Dir / Name;
  const TFixtures& F = Fixtures();
  if (F.Files.count(Kind)) {
    testdata::WriteFile(P, F.Files.at(Kind));
  } else if (Kind == "text") {
    testdata::WriteFile(P, Bytes("keep"));
  } else if (Kind == "empty") {
    testdata::WriteFile(P, {});
  } else if (Kind.rfind("->", 0) == 0) {
    fs::create_symlink(Kind.substr(2), P);
  } else if (Kind == "dir/") {
    fs::create_directory(P);
  } else if (Kind == "fifo|") {
    ASSERT_EQ(mkfifo(P.c_str(), 0644), 0);
  } else if (Kind == "null" || Kind == "full") {
    const dev_t Device = makedev(1, Kind == "null" ? 3 : 7);
    if (mknod(P.c_str(), S_IFCHR | 0666, Device) != 0)
      fs::create_symlink(Kind == "null" ? "/dev/null" : "/dev/full", P);
  } else if (Kind == "socket=") {
    Socket.Listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strncpy(A.sun_path, P.c_str(), sizeof A.sun_path - 1);
    ASSERT_EQ(bind(Socket.Listener, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
    ASSERT_EQ(listen(Socket.Listener, 1), 0);
    Socket.Reader = std::thread([&Socket] {
      pollfd P{Socket.Listener, POLLIN, 0};
      if (poll(&P, 1, 20000) != 1) return;
      const int Fd = accept(Socket.Listener, nullptr, nullptr);
      char Buffer[65536];
      for (ssize_t N; (N = read(Fd, Buffer, sizeof Buffer)) > 0;)
        Socket.Got.append(Buffer, static_cast<size_t>(N));
      close(Fd);
    });
  } else {
    FAIL() << "unknown kind " << Kind;
  }
}

std::string KindOf(const fs::path& P) {
  const auto S = fs::symlink_status(P);
  if (fs::is_symlink(S)) return "->" + fs::read_symlink(P).string();
  if (fs::is_directory(S)) return "dir/";
  if (fs::is_fifo(S)) return "fifo|";
  if (fs::is_socket(S)) return "socket=";
  if (fs::is_character_file(S)) {
    struct stat St {};
    stat(P.c_str(), &St);
    return minor(St.st_rdev) == 3 ? "null" : "full";
  }
  return "file";
}

// Empty when Path is what Kind says (Before is what the row made there).
std::string CheckEntry(const fs::path& P, const std::string& Kind, const std::string& Before,
                       const TSocketReader& Socket) {
  const TFixtures& F = Fixtures();
  if (Kind == "*") return {};
  const std::string Expected = Kind == "=" ? Before : Kind;
  const std::string Is = KindOf(P);
  const auto Colon = Expected.find(':');
  if (Colon != std::string::npos) {
    const std::string Source = Expected.substr(Colon + 1), Form = Expected.substr(0, Colon);
    if (Form == "socket") return CheckWav(Bytes(Socket.Got), Source, false);
    if (Form == "raw-in-out") { // raw decodes of the fixtures in the folder out/, and nothing else
      size_t Files = 0;
      for (const auto& E : fs::directory_iterator(P / "out")) {
        ++Files;
        const std::string Stem = E.path().stem().string();
        const std::string Fixture = Stem == "a" ? "a.mp3" : "b.mp3";
        if (E.path().extension() != ".raw" || testdata::ReadFile(E.path()) != F.Pcm.at(Fixture))
          return E.path().filename().string() + " is not a raw decode";
      }
      return Files == 2 ? "" : std::to_string(Files) + " files in out/";
    }
    if (Is != "file") return "is " + Is;
    const TBytes Got = testdata::ReadFile(P);
    if (Form == "raw") return Got == F.Pcm.at(Source) ? "" : "not the raw decode";
    return CheckWav(Got, Source, Form == "wav");
  }
  if (F.Files.count(Expected))
    return Is == "file" && testdata::ReadFile(P) == F.Files.at(Expected) ? "" : "changed";
  if (Expected == "text" || Expected == "empty")
    return Is == "file" && testdata::ReadFile(P) == Bytes(Expected == "text" ? "keep" : "")
               ? ""
               : "changed";
  if ((Expected == "null" || Expected == "full") && Is.rfind("->/dev/", 0) == 0) return {};
  return Is == Expected ? "" : "is " + Is + ", not " + Expected;
}

// How the program runs.
struct TRun {
  std::string Stdin;         // a fixture fed through a pipe; empty: /dev/null
  bool HoldStdin = false;    // feed only its first half and keep the pipe open until the end
  bool ClosedStdout = false; // standard output is a pipe nobody reads
  bool Terminal = false;     // standard error is a pseudo-terminal
  rlim_t FileSizeLimit = RLIM_INFINITY;
  // Runs beside the program (its pid, the folder); the program ends by itself or by a signal.
  std::function<void(pid_t, const fs::path&)> During;

  TRun& In(const std::string& Fixture, bool Hold = false) {
    Stdin = Fixture;
    HoldStdin = Hold;
    return *this;
  }
  TRun& NoReader() {
    ClosedStdout = true;
    return *this;
  }
  TRun& OnTerminal() {
    Terminal = true;
    return *this;
  }
  TRun& SizeLimit(rlim_t Bytes) {
    FileSizeLimit = Bytes;
    return *this;
  }
  TRun& Meanwhile(std::function<void(pid_t, const fs::path&)> Action) {
    During = std::move(Action);
    return *this;
  }
};

struct TResult {
  int Status = -1; // exit status, or 128 + the signal's number
  std::string Out, Err;
};

TResult RunTool(const std::vector<std::string>& Args, const fs::path& Dir, const TRun& How) {
  const fs::path OutFile = Dir.parent_path() / "stdout", ErrFile = Dir.parent_path() / "stderr";
  int In[2] = {-1, -1}, Out[2] = {-1, -1};
  if (!How.Stdin.empty() && pipe2(In, O_CLOEXEC) != 0) return {};
  if (How.ClosedStdout && pipe2(Out, O_CLOEXEC) != 0) return {};
  int Master = -1, Slave = -1;
  if (How.Terminal) {
    winsize Size{};
    Size.ws_col = 200;
    Size.ws_row = 40;
    if (openpty(&Master, &Slave, nullptr, nullptr, &Size) != 0) return {};
  }
  const std::string Program = testdata::CadenzoTool();
  std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
  for (const std::string& A : Args)
    Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  const pid_t Pid = fork();
  if (Pid == 0) {
    if (chdir(Dir.c_str()) != 0) _exit(120);
    const int Null = open("/dev/null", O_RDONLY);
    dup2(How.Stdin.empty() ? Null : In[0], 0);
    const int OutFd = open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(How.ClosedStdout ? Out[1] : OutFd, 1);
    const int ErrFd = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(How.Terminal ? Slave : ErrFd, 2);
    const rlimit Limit{How.FileSizeLimit, How.FileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &Limit);
    signal(SIGPIPE, SIG_DFL);
    execv(Program.c_str(), Argv.data());
    _exit(127);
  }
  if (Slave >= 0) close(Slave);
  if (How.ClosedStdout) {
    close(Out[0]);
    close(Out[1]);
  }
  std::thread Feeder;
  if (!How.Stdin.empty()) {
    close(In[0]);
    Feeder = std::thread([&] {
      const TBytes& Data = Fixtures().Files.at(How.Stdin);
      const size_t Count = How.HoldStdin ? Data.size() / 2 : Data.size();
      for (size_t Done = 0; Done < Count;) {
        const ssize_t N = write(In[1], Data.data() + Done, Count - Done);
        if (N <= 0) break;
        Done += static_cast<size_t>(N);
      }
      if (!How.HoldStdin) close(In[1]);
    });
  }
  std::string Terminal;
  std::thread TerminalReader;
  if (Master >= 0)
    TerminalReader = std::thread([&] {
      char Buffer[4096];
      for (ssize_t N; (N = read(Master, Buffer, sizeof Buffer)) > 0;)
        Terminal.append(Buffer, static_cast<size_t>(N));
    });
  if (How.During) How.During(Pid, Dir);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  if (Feeder.joinable()) Feeder.join();
  if (How.HoldStdin) close(In[1]);
  if (TerminalReader.joinable()) TerminalReader.join(); // EIO once the child's end is gone
  if (Master >= 0) close(Master);
  TResult R;
  R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  const auto Text = [](const fs::path& P) {
    const TBytes B = testdata::ReadFile(P);
    return std::string(B.begin(), B.end());
  };
  R.Out = Text(OutFile);
  R.Err = How.Terminal ? Terminal : Text(ErrFile);
  return R;
}

// Waits until the folder holds a hidden file (the decode's temporary), then sends Signal.
std::function<void(pid_t, const fs::path&)> SignalOnceWriting(int Signal) {
  return [Signal](pid_t Pid, const fs::path& Dir) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (bool Seen = false; !Seen && std::chrono::steady_clock::now() < Deadline;) {
      for (const auto& E : fs::directory_iterator(Dir))
        if (E.path().filename().string()[0] == '.' && fs::file_size(E.path()) > 0) Seen = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(Pid, Signal);
  };
}

// Opens the FIFO Name of the folder, reads Bytes of it, calls Then, and reads the rest.
std::function<void(pid_t, const fs::path&)> ReadFifo(const std::string& Name, size_t Bytes,
                                                     std::function<void(const fs::path&)> Then) {
  return [=](pid_t, const fs::path& Dir) {
    const int Fd = open((Dir / Name).c_str(), O_RDONLY);
    char Buffer[65536];
    size_t Done = 0;
    for (ssize_t N; Done < Bytes && (N = read(Fd, Buffer, sizeof Buffer)) > 0;)
      Done += static_cast<size_t>(N);
    Then(Dir);
    while (read(Fd, Buffer, sizeof Buffer) > 0) {
    }
    close(Fd);
  };
}

struct TRow {
  std::vector<std::string> Args;
  TFolder Before, After; // After lists the whole folder
  int Status;
  std::string Message; // on standard error, pieces split by "&&" ("" means nothing at all)
  TRun How = {};
  std::string Out = {}; // what standard output holds: "" nothing, else "raw:", "wav:", ...
};

const std::string L255(251, 'x'); // with ".wav", the longest name a Linux file system takes

} // namespace

TEST(CadenzoFiles, DecodeAndInfoTreatEveryFileAsTheTableSays) {
  const std::string Exists = " exists (use --force to overwrite it)";
  const std::string IsInput = " is an input file: it is not overwritten";
  const std::string NotPCM = " is named as MPEG audio: PCM is not written to it";
  const std::vector<TRow> Rows = {
      // Decoding as asked.
      {{"decode", "a.mp3"}, {{"a.mp3", "a.mp3"}}, {{"a.mp3", "="}, {"a.wav", "wav:a.mp3"}}, 0, ""},
      {{"decode", "a.mp3", "out.pcm"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}, {"out.pcm", "raw:a.mp3"}},
       0,
       ""},
      {{"decode", "a.mp3", "-"}, {{"a.mp3", "a.mp3"}}, {{"a.mp3", "="}}, 0, "", {}, "raw:a.mp3"},
      {{"decode", "--", "-a.mp3"},
       {{"-a.mp3", "a.mp3"}},
       {{"-a.mp3", "="}, {"-a.wav", "wav:a.mp3"}},
       0,
       ""},
      {{"decode", "a.mp3", L255 + ".wav"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}, {L255 + ".wav", "wav:a.mp3"}},
       0,
       ""},
      // The reported losses: a PCM WAV over itself, an input over itself directly and through
      // a link, and PCM over the second of two MP3s.
      {{"decode", "-f", "pcm.wav"},
       {{"pcm.wav", "pcm.wav"}},
       {{"pcm.wav", "="}},
       1,
       "cadenzo: no MPEG audio in pcm.wav\n"},
      {{"decode", "-f", "a.mp3", "a.mp3"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}, {"a.wav", "wav:a.mp3"}},
       1,
       "a.mp3 is given more than once"},
      {{"decode", "-f", "a.mp3", "link.wav"},
       {{"a.mp3", "a.mp3"}, {"link.wav", "->a.mp3"}},
       {{"a.mp3", "="}, {"link.wav", "="}},
       1,
       "link.wav" + IsInput},
      {{"decode", "-f", "a.mp3", "b.mp3"},
       {{"a.mp3", "a.mp3"}, {"b.mp3", "b.mp3"}},
       {{"a.mp3", "="}, {"b.mp3", "="}, {"a.wav", "wav:a.mp3"}, {"b.wav", "wav:b.mp3"}},
       0,
       ""},
      {{"decode", "-f", "a.mp3", "hard.wav"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}, {"hard.wav", "a.mp3"}},
       1,
       "hard.wav" + IsInput},
      // Never PCM under an MPEG audio name, whatever the case.
      {{"decode", "a.mp3", "new.MP2"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}},
       1,
       "new.MP2" + NotPCM},
      {{"decode", "-f", "a.mp3", "x.mpga"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}},
       1,
       "x.mpga" + NotPCM},
      {{"decode", "-f", "a.mp3", "to-mp3.wav"},
       {{"a.mp3", "a.mp3"}, {"b.mp3", "b.mp3"}, {"to-mp3.wav", "->b.mp3"}},
       {{"a.mp3", "="}, {"b.mp3", "="}, {"to-mp3.wav", "="}},
       1,
       "b.mp3" + NotPCM},
      // Existing outputs: kept without --force; --force replaces a file, follows a link.
      {{"decode", "a.mp3", "out.wav"},
       {{"a.mp3", "a.mp3"}, {"out.wav", "text"}},
       {{"a.mp3", "="}, {"out.wav", "="}},
       1,
       "out.wav" + Exists},
      {{"decode", "-f", "a.mp3", "out.wav"},
       {{"a.mp3", "a.mp3"}, {"out.wav", "text"}},
       {{"a.mp3", "="}, {"out.wav", "wav:a.mp3"}},
       0,
       ""},
      {{"decode", "-f", "a.mp3", "link.wav"},
       {{"a.mp3", "a.mp3"}, {"t.wav", "text"}, {"link.wav", "->t.wav"}},
       {{"a.mp3", "="}, {"t.wav", "wav:a.mp3"}, {"link.wav", "="}},
       0,
       ""},
      {{"decode", "-f", "a.mp3", "dangling.wav"},
       {{"a.mp3", "a.mp3"}, {"dangling.wav", "->gone.wav"}},
       {{"a.mp3", "="}, {"dangling.wav", "="}},
       1,
       "dangling.wav: it is a symbolic link to nothing"},
      {{"decode", "-f", "a.mp3", "d"},
       {{"a.mp3", "a.mp3"}, {"d", "dir/"}},
       {{"a.mp3", "="}, {"d", "="}},
       1,
       "cannot write d: Is a directory"},
      // Devices, FIFOs and sockets are written in place, with or without --force.
      {{"decode", "-f", "a.mp3", "null"},
       {{"a.mp3", "a.mp3"}, {"null", "null"}},
       {{"a.mp3", "="}, {"null", "="}},
       0,
       ""},
      {{"decode", "a.mp3", "null"},
       {{"a.mp3", "a.mp3"}, {"null", "null"}},
       {{"a.mp3", "="}, {"null", "="}},
       0,
       ""},
      {{"decode", "-f", "--format", "wav", "a.mp3", "sock"},
       {{"a.mp3", "a.mp3"}, {"sock", "socket="}},
       {{"a.mp3", "="}, {"sock", "="}, {"", "socket:a.mp3"}},
       0,
       ""},
      // A full disk: the device that is always full, and a file size limit on a regular file.
      {{"decode", "-f", "a.mp3", "full"},
       {{"a.mp3", "a.mp3"}, {"full", "full"}},
       {{"a.mp3", "="}, {"full", "="}},
       1,
       "cannot write full: No space left on device"},
      {{"decode", "a.mp3", "out.wav"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}},
       1,
       "cannot write out.wav: File too large",
       TRun().SizeLimit(100000)},
      // Inputs that cannot be decoded.
      {{"decode", "missing.mp3"},
       {},
       {},
       1,
       "cadenzo: Unable to open missing.mp3: No such file or directory\n"},
      {{"decode", "d"},
       {{"d", "dir/"}},
       {{"d", "="}},
       1,
       "cadenzo: Unable to open d: Is a directory\n"},
      {{"decode", "empty.mp3"},
       {{"empty.mp3", "empty"}},
       {{"empty.mp3", "="}},
       1,
       "cadenzo: Empty file empty.mp3\n"},
      {{"decode", "junk.bin", "out.wav"},
       {{"junk.bin", "junk.bin"}},
       {{"junk.bin", "="}},
       1,
       "cadenzo: no MPEG audio in junk.bin\n"},
      {{"info", "junk.bin"},
       {{"junk.bin", "junk.bin"}},
       {{"junk.bin", "="}},
       1,
       "cadenzo: no MPEG audio in junk.bin\n"},
      // A PCM WAV file (its samples hold a false frame header) and a program are no MPEG audio.
      {{"info", "pcm.wav"},
       {{"pcm.wav", "pcm.wav"}},
       {{"pcm.wav", "="}},
       1,
       "cadenzo: no MPEG audio in pcm.wav\n"},
      {{"decode", "pcm.wav", "out.raw"},
       {{"pcm.wav", "pcm.wav"}},
       {{"pcm.wav", "="}},
       1,
       "cadenzo: no MPEG audio in pcm.wav\n"},
      {{"decode", "-f", "/bin/ls", "ls.wav"}, {}, {}, 1, "cadenzo: no MPEG audio in /bin/ls\n"},
      {{"info", "/bin/ls"}, {}, {}, 1, "cadenzo: no MPEG audio in /bin/ls\n"},
      // Signals while the output is written: no temporary stays, the status tells the signal.
      {{"decode", "-", "out.wav"},
       {},
       {},
       130,
       "",
       TRun().In("a.mp3", true).Meanwhile(SignalOnceWriting(SIGINT))},
      {{"decode", "-", "out.wav"},
       {},
       {},
       143,
       "",
       TRun().In("a.mp3", true).Meanwhile(SignalOnceWriting(SIGTERM))},
      {{"decode", "-", "out.wav"},
       {},
       {},
       129,
       "",
       TRun().In("a.mp3", true).Meanwhile(SignalOnceWriting(SIGHUP))},
      {{"decode", "-", "out.wav"},
       {},
       {},
       141,
       "",
       TRun().In("a.mp3", true).Meanwhile(SignalOnceWriting(SIGPIPE))},
      {{"decode", "a.mp3", "-"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}},
       141,
       "",
       TRun().NoReader()},
      // An input that shrinks while it is decoded (the output, a FIFO, is read slowly).
      {{"decode", "long.mp3", "out.fifo"},
       {{"long.mp3", "long.mp3"}, {"out.fifo", "fifo|"}},
       {{"long.mp3", "*"}, {"out.fifo", "="}},
       1,
       "cadenzo: long.mp3 changed while it was decoded\n",
       TRun().Meanwhile(
           ReadFifo("out.fifo", 200000,
                    [](const fs::path& Dir) { fs::resize_file(Dir / "long.mp3", 20000); }))},
      // Several inputs: each beside itself or in a folder, the undecodable ones skipped.
      {{"decode", "a.mp3", "b.mp3", "junk.bin"},
       {{"a.mp3", "a.mp3"}, {"b.mp3", "b.mp3"}, {"junk.bin", "junk.bin"}},
       {{"a.mp3", "="},
        {"b.mp3", "="},
        {"junk.bin", "="},
        {"a.wav", "wav:a.mp3"},
        {"b.wav", "wav:b.mp3"}},
       1,
       "cadenzo: no MPEG audio in junk.bin\n"},
      {{"decode", "-j", "1", "--format=raw", "-d", "out", "a.mp3", "sub/b.mp2"},
       {{"a.mp3", "a.mp3"}, {"sub", "dir/"}, {"sub/b.mp2", "b.mp3"}, {"out", "dir/"}},
       {{"a.mp3", "="}, {"sub", "="}, {"out", "="}, {"", "raw-in-out:a.mp3,b.mp3"}},
       0,
       ""},
      {{"decode", "a.mp3", "a.mp2", "b.mp3"},
       {{"a.mp3", "a.mp3"}, {"a.mp2", "b.mp3"}, {"b.mp3", "b.mp3"}, {"a.wav", "text"}},
       {{"a.mp3", "="}, {"a.mp2", "="}, {"b.mp3", "="}, {"a.wav", "="}, {"b.wav", "wav:b.mp3"}},
       1,
       "a.mp2 is not decoded: a.wav is the output of a.mp3\n"},
      {{"decode", "a.mp3", "sub/../a.mp2"},
       {{"a.mp3", "a.mp3"}, {"sub", "dir/"}, {"a.mp2", "b.mp3"}},
       {{"a.mp3", "="}, {"sub", "="}, {"a.mp2", "="}, {"a.wav", "wav:a.mp3"}},
       1,
       "sub/../a.mp2 is not decoded: sub/../a.wav is the output of a.mp3\n"},
      {{"decode", "-d", "nowhere", "a.mp3"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}},
       1,
       "cadenzo: cannot write into nowhere: No such file or directory\n"},
      {{"decode", "a.mp3", "-", "b.mp3"},
       {{"a.mp3", "a.mp3"}, {"b.mp3", "b.mp3"}},
       {{"a.mp3", "="}, {"b.mp3", "="}},
       2,
       "standard input ('-') is decoded alone"},
      // Standard input and pipes.
      {{"decode", "-", "p.wav"}, {}, {{"p.wav", "wav:a.mp3"}}, 0, "", TRun().In("a.mp3")},
      {{"decode", "-", "-"}, {}, {}, 0, "", TRun().In("b.mp3"), "raw:b.mp3"},
      {{"decode", "--format", "wav", "-"}, {}, {}, 0, "", TRun().In("a.mp3"), "wav:a.mp3"},
      {{"decode", "--format", "wav", "a.mp3", "-"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}},
       0,
       "",
       {},
       "wav:a.mp3"},
      {{"decode", "/dev/stdin", "s.wav"}, {}, {{"s.wav", "wav:b.mp3"}}, 0, "", TRun().In("b.mp3")},
      {{"decode", "-", "x.wav"},
       {},
       {},
       1,
       "cadenzo: no MPEG audio in standard input\n",
       TRun().In("junk.bin")},
      {{"info", "-"},
       {},
       {},
       0,
       "",
       TRun().In("a.mp3"),
       "has:\nlayer: 3\nversion: MPEG-1\nmode: joint stereo\nfrequency: 44100\n"},
      // The progress line on a terminal: there at once, updated while the output is read
      // slowly, gone at the end; not with -q.
      {{"decode", "-j", "1", "a.mp3", "b.mp3"},
       {{"a.mp3", "a.mp3"}, {"b.mp3", "b.mp3"}},
       {{"a.mp3", "="}, {"b.mp3", "="}, {"a.wav", "wav:a.mp3"}, {"b.wav", "wav:b.mp3"}},
       0,
       "\ra.mp3: 0%, 0:00, 0 of 2 files\033[K",
       TRun().OnTerminal()},
      {{"decode", "long.mp3", "out.fifo"},
       {{"long.mp3", "long.mp3"}, {"out.fifo", "fifo|"}},
       {{"long.mp3", "="}, {"out.fifo", "="}},
       0,
       "%, 0:00, &&x realtime&&\r\033[K",
       TRun().OnTerminal().Meanwhile(ReadFifo(
           "out.fifo", 3000000,
           [](const fs::path&) { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }))},
      {{"decode", "-q", "a.mp3"},
       {{"a.mp3", "a.mp3"}},
       {{"a.mp3", "="}, {"a.wav", "wav:a.mp3"}},
       0,
       "",
       TRun().OnTerminal()},
  };
  signal(SIGPIPE, SIG_IGN); // a program that stops reading its standard input
  for (size_t i = 0; i < Rows.size(); ++i) {
    const TRow& Row = Rows[i];
    std::string Line;
    for (const std::string& A : Row.Args)
      Line += " " + (A.size() > 40 ? A.substr(0, 8) + "..." : A);
    SCOPED_TRACE("row " + std::to_string(i) + ": cadenzo" + Line);
    testdata::TTempDir Top;
    const fs::path Dir = Top / "row";
    fs::create_directory(Dir);
    TSocketReader Socket;
    std::map<std::string, std::string> Before;
    for (const auto& [Name, Kind] : Row.Before) {
      MakeEntry(Dir, Name, Kind, Socket);
      Before[Name] = Kind;
    }
    if (Line.find("hard.wav") != std::string::npos)
      fs::create_hard_link(Dir / "a.mp3", Dir / "hard.wav");
    const TResult R = RunTool(Row.Args, Dir, Row.How);
    if (Socket.Reader.joinable()) Socket.Reader.join();
    EXPECT_EQ(R.Status, Row.Status) << R.Err;
    if (Row.Message.empty()) {
      EXPECT_EQ(R.Err, "");
    }
    for (size_t From = 0, To; From < Row.Message.size(); From = To + 2) {
      To = std::min(Row.Message.find("&&", From), Row.Message.size());
      EXPECT_NE(R.Err.find(Row.Message.substr(From, To - From)), std::string::npos) << R.Err;
    }
    if (Row.Out.empty())
      EXPECT_EQ(R.Out, "");
    else if (Row.Out.rfind("has:", 0) == 0)
      EXPECT_NE(R.Out.find(Row.Out.substr(4)), std::string::npos) << R.Out;
    else
      EXPECT_EQ(CheckEntry(Top / "stdout", Row.Out, "", Socket), "");
    std::map<std::string, bool> Listed;
    for (const auto& [Name, Kind] : Row.After) {
      if (Name.empty()) {
        EXPECT_EQ(CheckEntry(Dir, Kind, "", Socket), "") << Kind;
        continue;
      }
      Listed[Name] = true;
      EXPECT_TRUE(fs::exists(fs::symlink_status(Dir / Name))) << Name << " is missing";
      if (fs::exists(fs::symlink_status(Dir / Name))) {
        EXPECT_EQ(CheckEntry(Dir / Name, Kind, Before[Name], Socket), "") << Name;
      }
    }
    for (const auto& E : fs::directory_iterator(Dir))
      EXPECT_TRUE(Listed.count(E.path().filename().string()))
          << E.path().filename() << " was left in the folder";
  }
}
