// SPDX-License-Identifier: MIT
// libcadenzo: the C interface of include/cadenzo/cadenzo.h over the player's frame loop and sink
// chain, with streams over memory, a stdio file and a read callback, and a queue of decoded PCM.
#include "include/cadenzo/cadenzo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "decoder/InterleavedSink.h"
#include "decoder/MPEGPlayer.h"
#include "platform/rtl/Classes.h"

namespace {

// Caller's memory, not copied.
class TMemoryView : public TCustomMemoryStream {
public:
  TMemoryView(const void* Data, size_t Size) {
    SetPointer(static_cast<const uint8_t*>(Data), static_cast<int64_t>(Size));
  }
};

// The streams whose reads can fail say so here.
struct TReadState {
  bool Failed = false;
};

// A stdio file read through a window of its bytes: the frame search and the header walk make many
// small reads and seeks, which the window serves without a call into the system.
class TFileStream : public TStream {
public:
  static constexpr size_t WindowBytes = 32 * 1024;

  TFileStream(std::FILE* File, TReadState& State) : FFile(File), FState(State) {
    if (std::fseek(FFile, 0, SEEK_END) == 0) FSize = std::ftell(FFile);
    if (FSize < 0) FSize = 0;
    FWindow.resize(WindowBytes);
  }
  ~TFileStream() override { std::fclose(FFile); }

  int64_t Read(void* Buffer, int64_t Count) override {
    int64_t Done = 0;
    while (Done < Count && (InWindow() || Fill())) {
      const int64_t n = std::min(Count - Done, FWindowStart + FWindowCount - FPosition);
      std::copy_n(FWindow.begin() + (FPosition - FWindowStart), n,
                  static_cast<uint8_t*>(Buffer) + Done);
      FPosition += n;
      Done += n;
    }
    return Done;
  }
  int64_t Seek(int64_t Offset, int Origin) override {
    FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
    return FPosition;
  }
  int64_t Size() const override { return FSize; }

private:
  std::FILE* FFile;
  TReadState& FState;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  std::vector<uint8_t> FWindow; // the file's bytes from FWindowStart on, FWindowCount of them
  int64_t FWindowStart = 0;
  int64_t FWindowCount = 0;

  bool InWindow() const {
    return FPosition >= FWindowStart && FPosition < FWindowStart + FWindowCount;
  }
  // The window from the position on; false at the end of the file or when reading failed.
  bool Fill() {
    FWindowStart = FPosition;
    FWindowCount = 0;
    if (FPosition < 0 || FPosition >= FSize) return false;
    if (std::fseek(FFile, static_cast<long>(FPosition), SEEK_SET) != 0) {
      FState.Failed = true;
      return false;
    }
    FWindowCount = static_cast<int64_t>(std::fread(FWindow.data(), 1, WindowBytes, FFile));
    if (FWindowCount < static_cast<int64_t>(WindowBytes) && std::ferror(FFile))
      FState.Failed = true;
    return FWindowCount > 0;
  }
};

// A forward-only source read in chunks. The bit stream steps back a few bytes while it looks
// for headers: the last History bytes before the position are kept for that. Its size is not
// known (0), which leaves lengths to a VBR tag.
class TCallbackStream : public TStream {
public:
  static constexpr int64_t History = 64 * 1024;
  static constexpr size_t Chunk = 16 * 1024;

  TCallbackStream(cadenzo_read_function ReadBytes, void* User, TReadState& State)
      : FRead(ReadBytes), FUser(User), FState(State) {}

  int64_t Read(void* Buffer, int64_t Count) override {
    if (Count <= 0 || FPosition < FStart) return 0;
    while (FPosition + Count > End() && Pull()) {
    }
    const int64_t Available = std::min(Count, End() - FPosition);
    if (Available <= 0) return 0;
    std::copy_n(FBytes.begin() + (FPosition - FStart), Available, static_cast<uint8_t*>(Buffer));
    FPosition += Available;
    Trim();
    return Available;
  }
  // Positions before the kept bytes are never reached again: reading there gives nothing.
  int64_t Seek(int64_t Offset, int Origin) override {
    FPosition = (Origin == soFromCurrent ? FPosition : 0) + Offset;
    if (FPosition < 0) FPosition = 0;
    return FPosition;
  }
  int64_t Size() const override { return 0; }

private:
  cadenzo_read_function FRead;
  void* FUser;
  TReadState& FState;
  std::vector<uint8_t> FBytes; // the stream's bytes from FStart on
  int64_t FStart = 0;
  int64_t FPosition = 0;
  bool FEnded = false;

  int64_t End() const { return FStart + static_cast<int64_t>(FBytes.size()); }
  bool Pull() {
    if (FEnded) return false;
    const size_t Old = FBytes.size();
    FBytes.resize(Old + Chunk);
    const long long Got = FRead(FUser, FBytes.data() + Old, Chunk);
    FBytes.resize(Old + (Got > 0 ? static_cast<size_t>(std::min<long long>(Got, Chunk)) : 0));
    if (Got < 0) FState.Failed = true;
    if (Got <= 0) FEnded = true;
    return Got > 0;
  }
  // Drops what lies more than History before the position, a chunk at a time.
  void Trim() {
    const int64_t Drop = FPosition - History - FStart;
    if (Drop < static_cast<int64_t>(Chunk)) return;
    FBytes.erase(FBytes.begin(), FBytes.begin() + Drop);
    FStart += Drop;
  }
};

// The PCM that the player's sink chain has handed on and no read has taken yet, interleaved;
// the synthesis filters (or the sink in front) write each frame straight onto its end.
class TPcmQueue : public TInterleavedSink {
public:
  static constexpr int MaxFrameSamples = 1152;

  void Configure(int Channels, int, uint8_t, int) override {
    FChannels = Channels;
    Clear();
  }
  void WriteBlock() override {
    FEnd += static_cast<size_t>(PadToLongest());
    StartFrame();
  }
  void Clear() override {
    FHead = FEnd = 0;
    StartFrame();
  }
  void Stop() override {}

  // Sample frames ready, the first of them, and taking Count of them.
  size_t Available() const { return FEnd - FHead; }
  const int16_t* Front() const { return FPcm.data() + FHead * static_cast<size_t>(FChannels); }
  void Pop(size_t Count) { FHead += std::min(Count, Available()); }

private:
  std::vector<int16_t> FPcm;
  int FChannels = 2;
  size_t FHead = 0, FEnd = 0; // sample frames taken, and stored

  // Room for a frame after what is ready, which moves to the front first.
  void StartFrame() {
    const size_t Channels = static_cast<size_t>(FChannels);
    if (FHead > 0) {
      std::copy(FPcm.begin() + static_cast<long>(FHead * Channels),
                FPcm.begin() + static_cast<long>(FEnd * Channels), FPcm.begin());
      FEnd -= FHead;
      FHead = 0;
    }
    FPcm.resize((FEnd + MaxFrameSamples) * Channels);
    StartFilling(FPcm.data() + FEnd * Channels, FChannels, MaxFrameSamples);
  }
};

} // namespace

struct cadenzo_stream {
  TReadState State; // before the player, whose stream reports to it
  TMPEGPlayer Player;
  TPcmQueue Queue;
  bool Seekable = true;
  bool Begun = false;   // the player's frame loop has begun: the trimming is settled
  int64_t Position = 0; // the sample frame the next read starts with
  cadenzo_info Info{};

  void Begin() {
    if (Begun) return;
    Player.Begin(Queue);
    Begun = true;
  }
  void Measure() {
    const uint64_t Total = Player.TotalSamples();
    Info.frames = Total > 0 ? static_cast<long long>(Total) : -1;
    Info.duration = Total > 0 ? static_cast<double>(Total) / Info.sample_rate : -1;
  }
};

namespace {

cadenzo_error Open(std::unique_ptr<TStream> Source, std::unique_ptr<cadenzo_stream> S,
                   cadenzo_stream** Out) {
  TMPEGPlayer& P = S->Player;
  P.LoadFromStream(std::move(Source));
  if (!P.FrameFound()) return S->State.Failed ? CADENZO_ERROR_READ : CADENZO_ERROR_NOT_MPEG;
  // The exact length, from the headers alone (a stream of unknown size is not walked).
  P.WalkFrames();
  cadenzo_info& I = S->Info;
  I.layer = P.Layer();
  I.mpeg_version = P.MPEG25() ? CADENZO_MPEG_2_5 : P.Version() == 1 ? 1 : 2;
  I.sample_rate = P.Frequency();
  I.channels = P.OutputChannels();
  I.bit_rate = P.BitRate();
  S->Measure();
  *Out = S.release();
  return CADENZO_OK;
}

template <class TMake> cadenzo_error OpenWith(cadenzo_stream** Out, TMake Make) {
  if (!Out) return CADENZO_ERROR_ARGUMENT;
  *Out = nullptr;
  try {
    auto S = std::make_unique<cadenzo_stream>();
    std::unique_ptr<TStream> Source;
    if (const cadenzo_error E = Make(*S, Source); E != CADENZO_OK) return E;
    return Open(std::move(Source), std::move(S), Out);
  } catch (const std::bad_alloc&) {
    return CADENZO_ERROR_MEMORY;
  } catch (...) {
    return CADENZO_ERROR_READ;
  }
}

// Hands out up to Frames sample frames through Store(To, From, Samples), decoding as needed.
template <class TStore>
cadenzo_error ReadPcm(cadenzo_stream* S, size_t Frames, size_t* Read, TStore Store) {
  if (Read) *Read = 0;
  if (!S || !Read) return CADENZO_ERROR_ARGUMENT;
  const size_t Channels = static_cast<size_t>(S->Info.channels);
  size_t Done = 0;
  cadenzo_error Result = CADENZO_OK;
  try {
    S->Begin();
    while (Done < Frames) {
      TPcmQueue& Q = S->Queue;
      if (Q.Available() == 0) {
        // The end drains the chain: its last samples may come then.
        if (!S->Player.DecodeFrame() && Q.Available() == 0) break;
        continue;
      }
      const size_t n = std::min(Frames - Done, Q.Available());
      Store(Done * Channels, Q.Front(), n * Channels);
      Q.Pop(n);
      Done += n;
    }
  } catch (const std::bad_alloc&) {
    Result = CADENZO_ERROR_MEMORY;
  } catch (...) {
    Result = CADENZO_ERROR_READ;
  }
  *Read = Done;
  S->Position += static_cast<int64_t>(Done);
  if (Result == CADENZO_OK && Done < Frames && S->State.Failed) Result = CADENZO_ERROR_READ;
  return Result;
}

// Decodes and drops Frames sample frames (fewer at the end of the stream).
cadenzo_error Skip(cadenzo_stream* S, int64_t Frames) {
  size_t Read = 0;
  return ReadPcm(S, static_cast<size_t>(Frames), &Read, [](size_t, const int16_t*, size_t) {});
}

} // namespace

extern "C" {

const char* cadenzo_error_text(cadenzo_error Error) {
  switch (Error) {
  case CADENZO_OK:
    return "no error";
  case CADENZO_ERROR_ARGUMENT:
    return "invalid argument";
  case CADENZO_ERROR_MEMORY:
    return "out of memory";
  case CADENZO_ERROR_OPEN:
    return "the file cannot be opened";
  case CADENZO_ERROR_READ:
    return "reading the stream failed";
  case CADENZO_ERROR_NOT_MPEG:
    return "no MPEG audio frame in the stream";
  case CADENZO_ERROR_UNSUPPORTED:
    return "not supported by this stream";
  }
  return "unknown error";
}

cadenzo_error cadenzo_open_memory(const void* Data, size_t Size, cadenzo_stream** Stream) {
  return OpenWith(Stream, [&](cadenzo_stream&, std::unique_ptr<TStream>& Source) {
    if (!Data && Size > 0) return CADENZO_ERROR_ARGUMENT;
    Source = std::make_unique<TMemoryView>(Data, Size);
    return CADENZO_OK;
  });
}

cadenzo_error cadenzo_open_file(const char* Path, cadenzo_stream** Stream) {
  return OpenWith(Stream, [&](cadenzo_stream& S, std::unique_ptr<TStream>& Source) {
    if (!Path) return CADENZO_ERROR_ARGUMENT;
    std::FILE* File = std::fopen(Path, "rb");
    if (!File) return CADENZO_ERROR_OPEN;
    try {
      Source = std::make_unique<TFileStream>(File, S.State);
    } catch (...) {
      std::fclose(File);
      throw;
    }
    return CADENZO_OK;
  });
}

cadenzo_error cadenzo_open_callback(cadenzo_read_function Read, void* User,
                                    cadenzo_stream** Stream) {
  return OpenWith(Stream, [&](cadenzo_stream& S, std::unique_ptr<TStream>& Source) {
    if (!Read) return CADENZO_ERROR_ARGUMENT;
    Source = std::make_unique<TCallbackStream>(Read, User, S.State);
    S.Seekable = false;
    return CADENZO_OK;
  });
}

void cadenzo_close(cadenzo_stream* Stream) {
  delete Stream;
}

cadenzo_error cadenzo_get_info(const cadenzo_stream* Stream, cadenzo_info* Info) {
  if (!Stream || !Info) return CADENZO_ERROR_ARGUMENT;
  *Info = Stream->Info;
  return CADENZO_OK;
}

cadenzo_error cadenzo_read_s16(cadenzo_stream* Stream, int16_t* Pcm, size_t Frames, size_t* Read) {
  if (!Pcm && Frames > 0)
    return Read ? (*Read = 0, CADENZO_ERROR_ARGUMENT) : CADENZO_ERROR_ARGUMENT;
  return ReadPcm(Stream, Frames, Read, [Pcm](size_t To, const int16_t* From, size_t Samples) {
    std::copy_n(From, Samples, Pcm + To);
  });
}

cadenzo_error cadenzo_read_float(cadenzo_stream* Stream, float* Pcm, size_t Frames, size_t* Read) {
  if (!Pcm && Frames > 0)
    return Read ? (*Read = 0, CADENZO_ERROR_ARGUMENT) : CADENZO_ERROR_ARGUMENT;
  return ReadPcm(Stream, Frames, Read, [Pcm](size_t To, const int16_t* From, size_t Samples) {
    for (size_t i = 0; i < Samples; ++i)
      Pcm[To + i] = static_cast<float>(From[i]) / 32768.0f;
  });
}

cadenzo_error cadenzo_seek(cadenzo_stream* Stream, long long Frame) {
  if (!Stream || Frame < 0) return CADENZO_ERROR_ARGUMENT;
  cadenzo_stream& S = *Stream;
  try {
    S.Begin();
    const int64_t Ahead = Frame - S.Position;
    // Among the samples decoded and not yet read, or ahead in a stream that reads only forward.
    if (Ahead >= 0 && (static_cast<uint64_t>(Ahead) <= S.Queue.Available() || !S.Seekable)) {
      const size_t Buffered = std::min(static_cast<size_t>(Ahead), S.Queue.Available());
      S.Queue.Pop(Buffered);
      S.Position += static_cast<int64_t>(Buffered);
      return Skip(&S, Frame - S.Position);
    }
    if (!S.Seekable) return CADENZO_ERROR_UNSUPPORTED;
    // The player lands on the frame that holds the sample; the samples before it are dropped.
    const int64_t Landed = S.Player.Seek(Frame);
    if (Landed < 0) return CADENZO_ERROR_UNSUPPORTED;
    S.Player.Begin(S.Queue);
    S.Position = Landed;
    const cadenzo_error E = Skip(&S, Frame - Landed);
    if (E != CADENZO_OK) return E;
  } catch (const std::bad_alloc&) {
    return CADENZO_ERROR_MEMORY;
  } catch (...) {
    return CADENZO_ERROR_READ;
  }
  return S.State.Failed ? CADENZO_ERROR_READ : CADENZO_OK;
}

long long cadenzo_tell(const cadenzo_stream* Stream) {
  return Stream ? Stream->Position : -1;
}

cadenzo_error cadenzo_set_gapless(cadenzo_stream* Stream, int Gapless) {
  if (!Stream) return CADENZO_ERROR_ARGUMENT;
  if (Stream->Begun) return CADENZO_ERROR_UNSUPPORTED;
  Stream->Player.SetGapless(Gapless != 0);
  Stream->Measure();
  return CADENZO_OK;
}

long long cadenzo_concealed_frames(const cadenzo_stream* Stream) {
  return Stream ? static_cast<long long>(Stream->Player.ConcealedFrames()) : -1;
}

} // extern "C"
