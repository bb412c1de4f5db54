// SPDX-License-Identifier: MIT
// TMPEGPlayer: loads an MPEG audio stream and decodes it on a thread of its own into a sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "decoder/Args.h"
#include "decoder/FormatConverter.h"
#include "decoder/FrameDecoder.h"
#include "decoder/Player.h"
#include "decoder/Seek.h"
#include "decoder/TrimmingSink.h"

class TMPEGPlayer : public TPlayer {
public:
  TMPEGPlayer();
  ~TMPEGPlayer() override;
  TMPEGPlayer(const TMPEGPlayer&) = delete;
  TMPEGPlayer& operator=(const TMPEGPlayer&) = delete;

  int Position() override;
  int Duration() override;
  uint8_t Mode() override;
  uint8_t ChannelSelect() override;
  uint8_t Version() override;
  int Layer() override;
  int Frequency() override;
  int BitRate() override;
  bool Playing() override;
  bool GetLoop() override;
  void SetLoop(bool Value) override;
  void LoadFromFile(const std::string& FileName) override;
  void LoadFromStream(std::unique_ptr<TStream> Stream) override;
  void Play(TOBuffer* Output) override;
  void Reserved() override {}
  void Stop() override;
  bool Ended() override;

  // Whether loading found a frame: a header confirmed by the one after it. Without one, Play and
  // DecodeAll raise "No MPEG audio in FILE" before they touch the sink.
  bool FrameFound() const { return FFound; }
  // Samples per channel of each frame the sink gets (but a last, shorter one): the layer's of the
  // header read last, the first part's once a part of another format is converted to it, or
  // those of the frames the trimming sink hands on (it gathers frames of another layer into its
  // own). For the decoding thread (and DecodeAll's caller).
  int FrameSamples() {
    if (FOutput == &FTrimmer) return FTrimmer.FrameSamples();
    return FDecodeTo == &FConverter ? FFirstFrameSamples : SamplesPerFrame(Layer(), Version());
  }
  // Channels that Play configures the sink for: 1 for a single-channel stream or a selection.
  int OutputChannels() { return Mode() == 3 || ChannelSelect() != 0 ? 1 : 2; }
  // Whether the encoder's delay and padding that a LAME tag gives are cut off the stream's ends
  // (on by default); TotalMS and Duration are then the music's. Set it before Play or DecodeAll.
  void SetGapless(bool Value) { FGapless = Value; }
  bool GetGapless() const { return FGapless; }
  // Estimates of the loaded stream (0 before a load).
  uint32_t MaxNumberOfFrames();
  float TotalMS();
  // The playing time of every frame, the encoder's delay and padding included.
  float StreamMS();
  // Makes MaxNumberOfFrames, TotalMS and Duration exact by walking the frame headers, on the
  // calling thread (nothing while playing). Play and DecodeAll do it on their thread before the
  // first frame; a caller that wants the length without playing (a file's description) calls
  // it.
  void WalkFrames();
  // Bits per second over the whole file (exact once the headers have been walked or when a VBR
  // tag gives the frame count); BitRate is the header's read last.
  int AverageBitRate();
  // Whether the stream is MPEG-2.5 (Version 0 at 11.025, 12 or 8 kHz).
  bool MPEG25() { return FArgs.Stream && FArgs.FrameHeader.MPEG25.Load(); }
  // Frames whose damaged data was muted since the load or the last Seek (whose decoding of the
  // frames before the one it lands on counts too); any thread may ask.
  uint64_t ConcealedFrames() const { return FFrames.ConcealedFrames(); }
  // Configures Output as Play does and runs the same frame loop on the calling thread to the end
  // of the stream (or until Stop, which Output may call from its calls); what the sink raises
  // reaches the caller. For the command-line tool and tests.
  void DecodeAll(TOBuffer& Output);
  // The same frame loop a frame at a time, for a caller that pulls PCM (the C library), without
  // loop mode: Begin configures Output as Play does (again after a Seek); each DecodeFrame
  // decodes the frame loaded into it and loads the next, and once the stream has ended drains
  // Output (once) and returns false.
  void Begin(TOBuffer& Output);
  bool DecodeFrame();
  // Samples per channel the output gets to the end of the stream, at the first part's rate (the
  // music's when the encoder's delay and padding are cut): exact for a stream of one format
  // whose frames are counted (by a VBR tag or the walk), else estimated; 0 when unknown.
  uint64_t TotalSamples();
  // Moves to sample Sample (per channel, from the first audio frame, or of the music alone when
  // the encoder's delay and padding are cut; not while playing: a
  // playing thread is stopped first). Play and DecodeAll go on from the frame that holds it,
  // decoding as they would have from the start, and Position counts from it. Returns the sample
  // that frame starts with (at most Sample; the stream's length when Sample lies beyond the end,
  // where Play and DecodeAll end at once). A pipe goes only forward: for a Sample behind the
  // frame loaded it returns -1 and nothing moves.
  int64_t Seek(int64_t Sample);
  // Milliseconds of the stream played: where it started (0, or the last Seek) and the time
  // since Play; 0 while not playing.
  uint32_t PositionMS();
  // The message of an error that ended the decoding thread; empty when there was none. Read it
  // once Playing threads have been stopped (or the thread has ended by itself).
  std::string ThreadError() const;
  // The error itself, to rethrow where its type matters; nullptr when there was none.
  std::exception_ptr ThreadException() const;

private:
  TMPEGArgs FArgs;
  TFrameDecoder FFrames;
  TSeeker FSeeker;
  TCRC16* FCRC = nullptr; // the header's accumulator for the current frame
  bool FLoaded = false;   // the header holds a frame not yet decoded
  TOBuffer* FOutput = nullptr;
  TOBuffer* FSink = nullptr; // the sink given to Play, behind FOutput
  std::atomic<bool> FLoop{false};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FEnded{false}; // the thread drained the sink: the stream ended by itself
  std::thread FThread;
  std::atomic<uint32_t> FStartTick{0};
  std::atomic<uint32_t> FStartMS{0}; // the position at FStartTick
  bool FFound = false;
  std::atomic<bool> FGapless{true};
  TTrimmingSink::TTrim FTrim; // what the stream's tag says to cut; nothing without one
  TTrimmingSink FTrimmer;     // in front of the output while cutting
  uint64_t FResumeSample = 0; // decoded samples before the frame loaded (after a Seek)
  // The first frame's samples and frequency: the output's format for every part of the stream.
  int FFirstFrameSamples = 1152;
  int FFirstFrequency = 0;
  uint8_t FFirstVersion = 1;
  int FFirstLayer = 0;
  bool FFirstMono = false; // the first frame is single-channel
  int FOutputChannels = 2; // what the output was configured for
  // Parts of another format go through the converter into what the first part goes to.
  TFormatConverter FConverter;
  TOBuffer* FDecodeTo = nullptr; // where the frames are decoded to: FOutput, or the converter
  uint32_t FPart = 0;            // the header's part decoded last
  std::string FSourceName;       // the file's name, for messages
  std::string FThreadError;
  std::exception_ptr FThreadException;
  std::atomic<bool> FHasThreadError{false};

  bool Trimming() const { return FGapless && (FTrim.Skip != 0 || FTrim.Drop != 0); }
  void ConfigureOutput(TOBuffer& Output);
  void BeginPart();
  // Frames from here on go through the converter: the header's part is of another format.
  void ConvertPart();
  // Decodes the frame loaded and loads the next.
  void DecodeLoaded();
  // Samples per channel that the cut takes from a stream of Decoded samples per channel.
  uint64_t CutSamples(uint64_t Decoded) const;
  void ThreadMain() noexcept;
  void FrameLoop();
};
