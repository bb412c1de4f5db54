// SPDX-License-Identifier: MIT
// TPlayer: the contract a window drives to load, play and stop a stream, and the status text
// the windows and the command-line tool show for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decoder/OBuffer.h"
#include "platform/rtl/Classes.h"

class TPlayer {
public:
  virtual ~TPlayer() = default;

  virtual int Position() = 0;          // elapsed whole seconds since Play
  virtual int Duration() = 0;          // total playing time in whole seconds
  virtual uint8_t Mode() = 0;          // 0 stereo, 1 joint, 2 dual, 3 single channel
  virtual uint8_t ChannelSelect() = 0; // 0 both, 1 first, 2 second, 3 averaged
  virtual uint8_t Version() = 0;       // 1 MPEG-1, 0 lower sampling frequencies
  virtual int Layer() = 0;             // 1, 2 or 3
  virtual int Frequency() = 0;         // Hz
  virtual int BitRate() = 0;           // bits per second
  virtual bool Playing() = 0;          // started by Play and not yet joined by Stop
  virtual bool GetLoop() = 0;
  virtual void SetLoop(bool Value) = 0;
  virtual void LoadFromFile(const std::string& FileName) = 0;
  virtual void LoadFromStream(std::unique_ptr<TStream> Stream) = 0;
  virtual void Play(TOBuffer* Output) = 0; // not owned; must outlive the decoding thread
  virtual void Reserved() = 0;
  virtual void Stop() = 0;
  // Beyond the sixteen: the decoding thread ended by itself, with everything decoded handed to
  // the sink (which may still be playing it). A queue that starts the next stream now has it
  // follow without a gap.
  virtual bool Ended() { return false; }
};

// The status format of the loaded file: "%d:%.2d" followed by what " of %d:%.2d (%d KBps)" gives
// for its duration (minutes, seconds) and bit rate (kbit/s, divisions truncating); for a VBR
// file, whose frames' rates vary, the average over the file. Both become exact once the
// decoding thread has walked the frame headers, so callers make it anew for every text.
std::string StatusFormat(TPlayer& Player);
// The status format filled with the elapsed minutes and seconds of Position, such as
// "1:05 of 3:27 (128 KBps)".
std::string StatusText(const std::string& StatusFormat, int Position);
// How often a window refreshes the status texts it shows: each second's change appears within a
// quarter of a second, and the window sleeps in between.
constexpr uint32_t StatusRefreshMs = 250;
