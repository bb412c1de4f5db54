// SPDX-License-Identifier: MIT
// The sound backends behind the wave device and the mixer: ALSA's default device for real sound,
// and the capture device that tests install through an in-process seam.
#pragma once

#include <cstdint>
#include <memory>

// One open output stream of interleaved signed 16-bit frames. Write keeps to real time: it blocks
// while the stream is more than its buffer ahead of what has been played, even on a device that
// takes data at once, so callers pace themselves by writing.
class TPcmOutput {
public:
  virtual ~TPcmOutput() = default;
  // Writes up to Count frames, blocking while the stream is full. Returns the frames taken (fewer
  // than Count only after Interrupt), or -1 once the device has gone away.
  virtual long Write(const int16_t* Frames, long Count) = 0;
  // Makes a blocked Write return soon. Any thread may call it.
  virtual void Interrupt() = 0;
  // Discards what is queued and ends an interrupt; the next Write starts afresh.
  virtual void Drop() = 0;
  // Frames callers should hand over per Write so that an interrupt is noticed quickly.
  virtual long PeriodFrames() const = 0;
  // Frames the device holds before they are heard. A writer with nothing more to play follows its
  // last sound with this much silence, so that the sound leaves the device's buffer.
  virtual long BufferFrames() const = 0;
  // The writer has nothing more to play for now: the device running dry before its next Write
  // is a pause, not an underrun.
  virtual void EndOfSound() {}
  // Frames written that the device has not played yet.
  virtual long Delay() = 0;
  // The device plays at the pace of the wall clock (every real one; not the capture device, whose
  // clock the test moves).
  virtual bool RealTime() const { return true; }
};

class TAudioBackend {
public:
  virtual ~TAudioBackend() = default;
  // Number of output devices (0 or 1: the default device).
  virtual int DeviceCount() = 0;
  // Opens the default device for the format; nullptr when there is none.
  virtual std::unique_ptr<TPcmOutput> Open(int Channels, int Rate) = 0;
};

// The backend in use: ALSA, unless a test has installed another.
TAudioBackend& AudioBackend();
// Opens the backend's default device for the sound devices; a real-time output comes with the
// watch that fails it when it stops playing (platform/audio/Watchdog.h).
std::unique_ptr<TPcmOutput> OpenOutput(int Channels, int Rate);
// Underruns in this process so far: Device counts the times an output ran dry while its writer
// was streaming; Mixer the mixing periods in which a playing buffer replayed sound that had not
// been written again since it was last played (its writer had fallen behind).
struct TUnderruns {
  long long Device = 0;
  long long Mixer = 0;
};
TUnderruns Underruns();
void CountDeviceUnderrun();
void CountMixerUnderrun();

// Test seam: replaces the backend for this process; nullptr restores ALSA. Install it before any
// device is opened and keep the object alive while devices opened through it exist.
void SetAudioBackendForTests(TAudioBackend* Backend);
