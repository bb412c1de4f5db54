// SPDX-License-Identifier: MIT
// TProgress: the line on a terminal's standard error that shows how far decoding is (file,
// percent, elapsed time, speed as a multiple of real time, files done of all), and the tool's
// messages, which go above that line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TProgress {
public:
  // One file's decode, updated by the thread that decodes it.
  struct TFile {
    std::string Name;
    std::atomic<uint64_t> DoneMicroseconds{0};  // audio decoded so far
    std::atomic<uint64_t> TotalMicroseconds{0}; // the estimate; 0 when unknown (a pipe)
    std::atomic<int> State{0};                  // 0 waiting, 1 decoding, 2 done
  };

  // Shows the line when Shown (standard error is a terminal and -q was not given) for Files.
  TProgress(std::vector<std::string> Names, bool Shown);
  ~TProgress(); // removes the line
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  TFile& File(size_t I) { return FFiles[I]; }
  void Started(size_t I);
  void Finished(size_t I);
  // A message line on standard error, above the progress line.
  void Message(const std::string& Text);

private:
  std::vector<TFile> FFiles;
  bool FShown;
  uint64_t FStart;
  std::mutex FLock; // standard error and FDrawn
  std::condition_variable FWake;
  bool FStopping = false;
  bool FDrawn = false;
  std::thread FTicker;

  std::string Line();
  void DrawLocked();
};
