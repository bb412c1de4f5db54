// SPDX-License-Identifier: MIT
// What the soak suites share: a sound device that plays faster than real time and hands its
// samples to the test as they come, the process's resources, and short files of every rate made
// by the encoders people use. CADENZO_SOAK_DROPS and CADENZO_SOAK_FILES set the runs' lengths.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/Backend.h"
#include "tests/support/Process.h"
#include "tests/support/TestData.h"
#include "tests/ui/support/CapturePump.h"
#include "tests/ui/support/UiTestSupport.h"

namespace soak {

// Times real time the device plays at: decoders built with a sanitizer are several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int Speed = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int Speed = 2;
#else
constexpr int Speed = 4;
#endif
#else
constexpr int Speed = 4;
#endif

inline int Setting(const char* Name, int Default) {
  const char* Value = std::getenv(Name);
  return Value && std::atoi(Value) > 0 ? std::atoi(Value) : Default;
}

// Plays at Speed times real time from each stream's opening and keeps what it got until the test
// takes it, so that it holds only the latest sound however long the run.
class TSoakDevice : public TAudioBackend {
public:
  int DeviceCount() override { return 1; }
  std::unique_ptr<TPcmOutput> Open(int Channels, int Rate) override {
    return std::make_unique<TStream>(*this, Channels, Rate);
  }
  // The samples written since the last call, interleaved as each stream was opened.
  std::vector<int16_t> Take() {
    std::lock_guard Lock(FMutex);
    return std::exchange(FSamples, {});
  }
  long long Frames() const {
    std::lock_guard Lock(FMutex);
    return FFrames;
  }
  // Waits until nothing has been written for a while (every writer is idle).
  void WaitQuiet() const {
    for (long long Seen = -1; Seen != Frames();) {
      Seen = Frames();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }

private:
  class TStream : public TPcmOutput {
  public:
    TStream(TSoakDevice& Device, int Channels, int Rate)
        : FDevice(Device), FChannels(Channels), FRate(Rate),
          FStart(std::chrono::steady_clock::now()) {}
    long Write(const int16_t* Frames, long Count) override {
      std::unique_lock Lock(FDevice.FMutex);
      // Keeps to the clock: at most two periods ahead of what has been played.
      while (!FInterrupted && FWritten - Played() > 2 * PeriodFrames())
        FDevice.FChanged.wait_for(Lock, std::chrono::milliseconds(1));
      if (FInterrupted) return 0;
      FDevice.FSamples.insert(FDevice.FSamples.end(), Frames, Frames + Count * FChannels);
      FDevice.FFrames += Count;
      FWritten += Count;
      return Count;
    }
    void Interrupt() override {
      std::lock_guard Lock(FDevice.FMutex);
      FInterrupted = true;
      FDevice.FChanged.notify_all();
    }
    void Drop() override {
      std::lock_guard Lock(FDevice.FMutex);
      FInterrupted = false;
      FStart = std::chrono::steady_clock::now();
      FWritten = 0;
    }
    void EndOfSound() override {
      std::lock_guard Lock(FDevice.FMutex);
      FStart = std::chrono::steady_clock::now(); // a pause: the clock starts again with the sound
      FWritten = 0;
    }
    long PeriodFrames() const override { return 1024; }
    long BufferFrames() const override { return 2048; }
    bool RealTime() const override { return false; } // faster than the wall clock
    long Delay() override {
      std::lock_guard Lock(FDevice.FMutex);
      return long(std::max<long long>(0, FWritten - Played()));
    }

  private:
    long long Played() const {
      const auto Elapsed = std::chrono::steady_clock::now() - FStart;
      return std::chrono::duration_cast<std::chrono::microseconds>(Elapsed).count() * Speed *
             FRate / 1000000;
    }
    TSoakDevice& FDevice;
    int FChannels, FRate;
    std::chrono::steady_clock::time_point FStart;
    long long FWritten = 0;
    bool FInterrupted = false;
  };

  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<int16_t> FSamples;
  long long FFrames = 0;
};

// Installs Device for the test's life; whatever ends the test, the sound layer lets go of it
// first (Release, e.g. the shared mixing device, runs before the device goes).
class TInstalled {
public:
  TInstalled(TAudioBackend& Device, void (*Release)()) : FRelease(Release) {
    SetAudioBackendForTests(&Device);
  }
  ~TInstalled() {
    if (FRelease) FRelease();
    SetAudioBackendForTests(nullptr);
  }
  TInstalled(const TInstalled&) = delete;
  TInstalled& operator=(const TInstalled&) = delete;

private:
  void (*FRelease)();
};

// AddressSanitizer keeps freed blocks resident in its quarantine and ThreadSanitizer its shadow
// and history, and neither allocator gives memory back to a trim, so resident memory says nothing
// about leaks there (the leak check does); the other counts hold in every build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ResidentMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool ResidentMemoryIsMeaningful = false;
#else
constexpr bool ResidentMemoryIsMeaningful = true;
#endif
#else
constexpr bool ResidentMemoryIsMeaningful = true;
#endif

struct TResources {
  long RssKB = 0;
  int Descriptors = 0, Threads = 0;
};

// Resident memory is counted once the allocator has handed back what it keeps for reuse: each
// decoding thread frees its blocks into an arena of its own, and glibc keeps several such arenas'
// free pages (about 10 MB after a few hundred drops into listplayer) that any later allocation
// may reuse; what is left is what the process holds.
inline TResources Resources() {
  malloc_trim(0);
  TResources R;
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmRSS:", 0) == 0) R.RssKB = std::atol(Line.c_str() + 6);
  for (const auto& E : std::filesystem::directory_iterator("/proc/self/fd"))
    R.Descriptors += E.path().empty() ? 0 : 1;
  for (const auto& E : std::filesystem::directory_iterator("/proc/self/task"))
    R.Threads += E.path().empty() ? 0 : 1;
  return R;
}

inline std::string Describe(const TResources& R) {
  return std::to_string(R.RssKB) + " KB resident, " + std::to_string(R.Descriptors) +
         " descriptors, " + std::to_string(R.Threads) + " threads";
}

struct TSoakFile {
  std::string Path;
  int Rate = 0;
  int Channels = 0;
  double Seconds = 0;
  std::vector<int16_t> Decoded; // what the decoder makes of it, interleaved
};

// Files of every rate, mono and stereo, Layer III by lame and Layer II by twolame, each a tone of
// its own so that one file is never taken for another. The first is stereo at 44100 Hz.
inline std::vector<TSoakFile> MakeFiles(const testdata::TTempDir& Dir) {
  struct TKind {
    int Rate, Channels;
    double Seconds;
    bool Layer2;
  };
  const TKind Kinds[] = {{44100, 2, 1.2, false}, {22050, 1, 1.3, false}, {48000, 2, 1.1, false},
                         {16000, 1, 1.2, false}, {32000, 2, 1.4, false}, {24000, 2, 1.2, false},
                         {44100, 1, 1.1, false}, {48000, 2, 1.3, true}};
  std::vector<TSoakFile> Files;
  for (const TKind& K : Kinds) {
    const std::string Name = "f" + std::to_string(Files.size()) + "_" + std::to_string(K.Rate);
    const std::string Wav = (Dir / (Name + ".wav")).string();
    const std::string Mp3 = (Dir / (Name + ".mp3")).string();
    auto R = testdata::RunProgram(
        "/usr/bin/sox", {"-D", "-n", "-r", std::to_string(K.Rate), "-c", std::to_string(K.Channels),
                         "-b", "16", Wav, "synth", std::to_string(K.Seconds), "sine",
                         std::to_string(220 + 97 * Files.size()), "vol", "0.2"});
    EXPECT_EQ(R.ExitStatus, 0) << R.Err;
    R = K.Layer2
            ? testdata::RunProgram("/usr/bin/twolame", {"--quiet", "-b", "128", Wav, Mp3})
            : testdata::RunProgram("/usr/bin/lame", {"--quiet", "-b", "64", "--resample",
                                                     std::to_string(K.Rate / 1000.0), Wav, Mp3});
    EXPECT_EQ(R.ExitStatus, 0) << R.Err;
    TSoakFile F{Mp3, K.Rate, K.Channels, K.Seconds, uitest::DecodedSamples(Mp3)};
    EXPECT_FALSE(F.Decoded.empty()) << Mp3;
    Files.push_back(std::move(F));
  }
  return Files;
}

// The samples without the zeros: what was heard, wherever the gaps between files fell.
inline std::vector<int16_t> WithoutSilence(const std::vector<int16_t>& Samples) {
  std::vector<int16_t> Sound;
  std::copy_if(Samples.begin(), Samples.end(), std::back_inserter(Sound),
               [](int16_t S) { return S != 0; });
  return Sound;
}

template <typename Condition> bool WaitFor(Condition&& Done, int Seconds = 120) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What both soak tests set up and check: the files, the device installed (Release lets the sound
// layer go of it first), the choices, the resources at idle and after the warm-up, and at the end
// the bounds: resident memory within 2 MB of the warm-up's, descriptors and threads as at idle,
// no error shown.
class TSoakRun {
public:
  explicit TSoakRun(void (*Release)()) : Files(MakeFiles(Dir)), Installed(Device, Release) {
    uitest::SetNow(1000);
    uitest::TakeErrors();
  }
  // Prints the figures of Program's run (What: its length) and checks the bounds.
  void Finish(const char* Program, const std::string& What, const TResources& End) const {
    std::printf("%s soak: %s; idle after the first: %s; after the first hundred (or half): %s; "
                "at the end: %s\n",
                Program, What.c_str(), Describe(Idle).c_str(), Describe(AfterWarm).c_str(),
                Describe(End).c_str());
    if (ResidentMemoryIsMeaningful) {
      EXPECT_LE(End.RssKB, AfterWarm.RssKB + 2048);
    }
    EXPECT_EQ(End.Descriptors, Idle.Descriptors);
    EXPECT_EQ(End.Threads, Idle.Threads);
    EXPECT_EQ(uitest::TakeErrors(), std::vector<std::string>{});
  }

  testdata::TTempDir Dir;
  const std::vector<TSoakFile> Files;
  TSoakDevice Device;
  TResources Idle, AfterWarm;

private:
  const TInstalled Installed;
};

// A deterministic choice of 0 to N - 1.
class TChoices {
public:
  int Next(int N) {
    FState = FState * 1103515245u + 12345u;
    return int((FState >> 16) % uint32_t(N));
  }

private:
  uint32_t FState = 12345;
};

} // namespace soak
