// SPDX-License-Identifier: MIT
// TDirectSoundOut: the list player's sink, a looping buffer of three blocks in the shared mixing
// device, refilled segment by segment behind the play cursor.
#pragma once

#include "decoder/InterleavedSink.h"
#include "platform/audio/DirectSound.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TDirectSoundOut : public TInterleavedSink {
public:
  // Makes sure the process's device object exists; raises "DirectSound general error" without one.
  TDirectSoundOut();
  TDirectSoundOut(const TDirectSoundOut&) = delete;
  TDirectSoundOut& operator=(const TDirectSoundOut&) = delete;
  ~TDirectSoundOut() override;

  void Configure(int Channels, int Frequency, uint8_t Version, int Layer) override;
  // Plays out everything decoded, a partial block completed with silence and a stream too short
  // to have started included, then leaves the buffer looping silence.
  void Drain() override;
  void WriteBlock() override;
  void Clear() override;
  void Stop() override;

  // The stream was drained: all of it has been heard. Any thread.
  bool Finished() const { return FDrained.load(std::memory_order_acquire); }
  // Its player is stopping: a write waiting for the play cursor returns at once, and nothing more
  // is written until the next Configure, so that the decoding thread ends without waiting for
  // the device (which could take a block's time). Any thread.
  void Abandon();
  // Its player stops its decoding thread: as Abandon.
  void Interrupt() override { Abandon(); }

  // Raises "[Name] DirectSound Error ..." for every result but 0.
  static void CheckDSResult(HRESULT Result, const std::string& Name);
  // Releases the process's device object; at program end, once every sink is gone.
  static void ReleaseDirectSound();

  // While one lives, the sinks configured are a group of the device's (the files of one drop):
  // they start in the same mixing period as soon as it has gone and each has its first blocks, so
  // that a drop of one file starts at once. For the thread that configures the sinks.
  class TGroup {
  public:
    TGroup();
    TGroup(const TGroup&) = delete;
    TGroup& operator=(const TGroup&) = delete;
    ~TGroup();
  };

  // The application window's handle, given to the device once when it is created.
  using THandleSource = HWND (*)();
  static void SetApplicationHandleSource(THandleSource Source);

private:
  bool WaitForSegment();
  void CompleteBlock();
  bool WriteSilentBlock();
  void AdvanceWriteCursor();
  void RestartBlock();
  void Unlock(void* Ptr1, DWORD Bytes1, void* Ptr2, DWORD Bytes2);

  IDirectSoundBuffer* FBuffer = nullptr; // released in the destructor
  int FChannels = 0;
  int FFrequency = 0;
  uint32_t FBlockSize = 0;
  std::unique_ptr<uint8_t[]> FBlock;
  int32_t FBlocksWritten = 0;
  int FFrameCount = 0;
  uint32_t FRingSize = 0;
  uint32_t FWriteCursor = 0;
  uint32_t FBufferBytes = 0; // size of the buffer that exists, to make a new one when it changes
  TEvent FSegmentPassed;     // set by the buffer as its play cursor passes a segment's start
  std::atomic<bool> FDrained{false};   // set by Drain, cleared by Configure
  std::atomic<bool> FAbandoned{false}; // set by Abandon, cleared by Configure
};
