// SPDX-License-Identifier: MIT
// Shared by the sound-output suites: a capture device installed for one test, waiting for a
// condition, and a sample pattern that tells every frame apart.
#pragma once

#include "tests/support/CaptureBackend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace audiotest {

// Sanitizers slow decoding many times over: tests that run a clock against the decoder run it
// slower then.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// Installs a fresh capture device for the life of the object.
class TCaptureFixture {
public:
  explicit TCaptureFixture(int Devices = 1) : Capture(Devices) {
    SetAudioBackendForTests(&Capture);
  }
  ~TCaptureFixture() { SetAudioBackendForTests(nullptr); }
  TCaptureBackend Capture;
};

// Everything the capture device heard, in order: a device that closed its output while idle (a
// slow start) and opened it again has several streams of the same format.
inline TCaptureBackend::TRecord AllHeard(const TCaptureBackend& Capture) {
  TCaptureBackend::TRecord All;
  for (const auto& R : Capture.Records()) {
    All.Channels = R.Channels;
    All.Rate = R.Rate;
    All.Samples.insert(All.Samples.end(), R.Samples.begin(), R.Samples.end());
  }
  return All;
}

// Polls Condition for up to five seconds (the threads under test run on their own).
inline bool WaitUntil(const std::function<bool()>& Condition,
                      std::chrono::milliseconds Limit = std::chrono::milliseconds(5000)) {
  const auto Until = std::chrono::steady_clock::now() + Limit;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A sample value for frame F, sample S of channel C: distinct over many blocks, never 0.
inline int16_t Pattern(long F, int S, int C) {
  return static_cast<int16_t>(((F * 1153 + S * 7 + C * 3001) % 32000) + 1);
}

} // namespace audiotest

namespace audiotest {

// Runs the capture clock at Speed times real time until destroyed, for tests that only care
// about what is heard, not when.
class TRunningClock {
public:
  explicit TRunningClock(TCaptureBackend& Capture, uint32_t Speed = 50)
      : FThread([this, &Capture, Speed] {
          while (!FStop.load()) {
            Capture.Advance(Speed);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~TRunningClock() {
    FStop = true;
    FThread.join();
  }

private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Appends Count frames of Pattern (frames First.. on) to Sink, one WriteBlock per frame.
template <typename TSink>
void WriteFrames(TSink& Sink, int Channels, int SamplesPerFrame, long First, long Count) {
  for (long F = First; F < First + Count; ++F) {
    for (int S = 0; S < SamplesPerFrame; ++S)
      for (int C = 0; C < Channels; ++C)
        Sink.AppendSample(C, Pattern(F, S, C));
    Sink.WriteBlock();
  }
}

// The interleaved samples WriteFrames produces for Count frames, then silence up to Total.
inline std::vector<int16_t> Expected(int Channels, int SamplesPerFrame, long Count, size_t Total) {
  std::vector<int16_t> Result;
  for (long F = 0; F < Count; ++F)
    for (int S = 0; S < SamplesPerFrame; ++S)
      for (int C = 0; C < Channels; ++C)
        Result.push_back(Pattern(F, S, C));
  Result.resize(std::max(Total, Result.size()), 0);
  return Result;
}

} // namespace audiotest

namespace audiotest {

// Runs the capture clock at wall-clock pace (times Speed) until destroyed, for tests of keeping
// up in real time.
class TRealTimeClock {
public:
  explicit TRealTimeClock(TCaptureBackend& Capture, double Speed = 1.0)
      : FThread([this, &Capture, Speed] {
          const auto Start = std::chrono::steady_clock::now();
          uint64_t Given = 0; // milliseconds handed to the clock so far
          while (!FStop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const double Elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
                    .count();
            const auto Due = static_cast<uint64_t>(Elapsed * Speed);
            if (Due > Given) Capture.Advance(static_cast<uint32_t>(Due - Given));
            Given = std::max(Given, Due);
          }
        }) {}
  ~TRealTimeClock() {
    FStop = true;
    FThread.join();
  }

private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

} // namespace audiotest
