// SPDX-License-Identifier: MIT
// The capture device with its clock driven from a thread, at 20 times real time, so that decoding
// threads writing into it go on (and can be stopped) while a test works on the GUI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "decoder/MPEGPlayer.h"
#include "tests/support/CaptureBackend.h"

namespace uitest {

class TCapturePump {
public:
  TCapturePump() {
    SetAudioBackendForTests(&FBackend);
    FThread = std::thread([this] {
      while (!FDone) {
        FBackend.Advance(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~TCapturePump() {
    FDone = true;
    FThread.join();
    SetAudioBackendForTests(nullptr);
  }
  TCaptureBackend& Backend() { return FBackend; }

private:
  TCaptureBackend FBackend;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

// The decoder's output for a file, interleaved, as a sink that keeps every sample receives it.
inline std::vector<int16_t> DecodedSamples(const std::filesystem::path& File) {
  class TKeepAll : public TOBuffer {
  public:
    void Configure(int C, int, uint8_t, int) override { Channels = C; }
    void AppendSample(int Channel, int16_t Sample) override {
      PerChannel[size_t(Channel)].push_back(Sample);
    }
    void WriteBlock() override {}
    void Clear() override {}
    void Stop() override {}
    int Channels = 0;
    std::vector<int16_t> PerChannel[2];
  } Sink;
  TMPEGPlayer Player;
  Player.LoadFromFile(File.string());
  Player.DecodeAll(Sink);
  std::vector<int16_t> Out;
  for (size_t i = 0; i < Sink.PerChannel[0].size(); ++i)
    for (int c = 0; c < Sink.Channels; ++c)
      Out.push_back(Sink.PerChannel[c][i]);
  return Out;
}

// The sample file of the repository: six seconds of MPEG-1 Layer III at 128 kbit/s.
inline std::filesystem::path SampleFile() {
  return std::filesystem::path(CADENZO_SOURCE_DIR) / "samples/sample.mp3";
}

} // namespace uitest
