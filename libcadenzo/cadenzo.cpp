// SPDX-License-Identifier: MIT
// libcadenzo: the C interface of include/cadenzo/cadenzo.h over the codec's frame step, with
// streams over memory, a stdio file and a read callback, and a sink that holds one frame of PCM.
#include "include/cadenzo/cadenzo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "decoder/BitStream.h"
#include "decoder/FrameDecoder.h"
#include "decoder/Header.h"
#include "decoder/OBuffer.h"
#include "decoder/Seek.h"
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

class TFileStream : public TStream {
public:
  TFileStream(std::FILE* File, TReadState& State) : FFile(File), FState(State) {
    if (std::fseek(FFile, 0, SEEK_END) == 0) FSize = std::ftell(FFile);
    if (FSize < 0) FSize = 0;
    std::fseek(FFile, 0, SEEK_SET);
  }
  ~TFileStream() override { std::fclose(FFile); }

  int64_t Read(void* Buffer, int64_t Count) override {
    if (Count <= 0) return 0;
    const size_t Got = std::fread(Buffer, 1, static_cast<size_t>(Count), FFile);
    if (Got < static_cast<size_t>(Count) && std::ferror(FFile)) FState.Failed = true;
    return static_cast<int64_t>(Got);
  }
  int64_t Seek(int64_t Offset, int Origin) override {
    const int Whence = Origin == soFromBeginning ? SEEK_SET
                       : Origin == soFromEnd     ? SEEK_END
                                                 : SEEK_CUR;
    if (std::fseek(FFile, static_cast<long>(Offset), Whence) != 0) return -1;
    return std::ftell(FFile);
  }
  int64_t Size() const override { return FSize; }

private:
  std::FILE* FFile;
  TReadState& FState;
  int64_t FSize = 0;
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

// Holds the PCM of the frame decoded last, interleaved; a channel that fell short of the other is
// padded with silence.
class TFrameSink : public TOBuffer {
public:
  static constexpr int MaxFrameSamples = 1152;

  void Start(int Channels) {
    FChannels = Channels;
    FPcm.assign(static_cast<size_t>(Channels) * MaxFrameSamples, 0);
    Begin();
  }
  // Empties the sink for the next frame.
  void Begin() {
    FReady = 0;
    for (int c = 0; c < 2; ++c) {
      FDirect.Next[c] = c < FChannels ? FPcm.data() : nullptr;
      FDirect.Left[c] = c < FChannels ? MaxFrameSamples : 0;
    }
    FDirect.Channels = FChannels;
  }
  void AppendSample(int Channel, int16_t Sample) override { AppendSamples(Channel, &Sample, 1); }
  void AppendSamples(int Channel, const int16_t* Samples, int Count) override {
    AppendDirect(Channel, Samples, Count);
  }
  void WriteBlock() override {
    int End = 0;
    for (int c = 0; c < FChannels; ++c)
      End = std::max(End, MaxFrameSamples - FDirect.Left[c]);
    for (int c = 0; c < FChannels; ++c)
      for (int i = MaxFrameSamples - FDirect.Left[c]; i < End; ++i)
        FPcm[static_cast<size_t>(i * FChannels + c)] = 0;
    FReady = End;
  }
  void Clear() override { Begin(); }
  void Stop() override {}

  // Sample frames of the frame decoded last, and their PCM.
  int Ready() const { return FReady; }
  const int16_t* Pcm() const { return FPcm.data(); }

private:
  std::vector<int16_t> FPcm;
  int FChannels = 1;
  int FReady = 0;
};

} // namespace

struct cadenzo_stream {
  TReadState State;
  std::unique_ptr<TBitStream> Bits;
  THeader Header;
  TCRC16* CRC = nullptr;
  TFrameDecoder Frames;
  TFrameSink Sink;
  TSeeker Seeker;
  bool More = false; // Header holds a frame not yet decoded
  int Next = 0;      // sample frames of the sink already handed out
  // Where the sink's frame and the loaded one start, in sample frames from the first audio frame
  // (a frame that decodes to nothing still takes its place).
  int64_t SinkStart = 0;
  int64_t LoadedStart = 0;
  cadenzo_info Info{};

  // Decodes the loaded frame into the sink and loads the next one.
  uint32_t Part = 0; // the header's part decoded last

  void DecodeNext() {
    Sink.Begin();
    Next = 0;
    SinkStart = LoadedStart;
    LoadedStart += SamplesPerFrame(Header.Layer, Header.Version);
    // A part of another format (files joined) starts its layer decoder and synthesis afresh;
    // its samples are handed out as decoded, not converted to the first part's format.
    if (Header.Part() != Part) {
      Part = Header.Part();
      Frames.Reset();
    }
    Frames.DecodeFrame(*Bits, Header, CRC, 0, Sink);
    More = Header.ReadHeader(*Bits, CRC);
  }
};

namespace {

cadenzo_error Open(std::unique_ptr<TStream> Source, std::unique_ptr<cadenzo_stream> S,
                   cadenzo_stream** Out) {
  S->Bits = std::make_unique<TBitStream>(std::move(Source));
  S->More = S->Header.ReadHeader(*S->Bits, S->CRC);
  if (!S->More) return S->State.Failed ? CADENZO_ERROR_READ : CADENZO_ERROR_NOT_MPEG;
  const THeader& H = S->Header;
  cadenzo_info& I = S->Info;
  I.layer = H.Layer;
  I.mpeg_version = H.Version == 1 ? 1 : 2;
  I.sample_rate = H.Frequency();
  I.channels = H.Mode == 3 ? 1 : 2;
  I.bit_rate = H.BitRate();
  const uint32_t Frames = H.MaxNumberOfFrames(*S->Bits);
  I.frames = Frames > 0 ? static_cast<long long>(Frames) * SamplesPerFrame(I.layer, H.Version) : -1;
  I.duration = Frames > 0 && I.sample_rate > 0 ? static_cast<double>(I.frames) / I.sample_rate : -1;
  S->Sink.Start(I.channels);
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
  try {
    while (Done < Frames) {
      if (S->Next == S->Sink.Ready()) {
        if (!S->More) break;
        S->DecodeNext();
        continue;
      }
      const size_t n = std::min(Frames - Done, static_cast<size_t>(S->Sink.Ready() - S->Next));
      Store(Done * Channels, S->Sink.Pcm() + static_cast<size_t>(S->Next) * Channels, n * Channels);
      Done += n;
      S->Next += static_cast<int>(n);
    }
  } catch (const std::bad_alloc&) {
    *Read = Done;
    return CADENZO_ERROR_MEMORY;
  }
  *Read = Done;
  return Done < Frames && S->State.Failed ? CADENZO_ERROR_READ : CADENZO_OK;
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
  // Within the frame decoded last, or after it when it was the last.
  if (Frame >= S.SinkStart && (Frame < S.LoadedStart || !S.More)) {
    S.Next = static_cast<int>(std::min<int64_t>(Frame - S.SinkStart, S.Sink.Ready()));
    return CADENZO_OK;
  }
  try {
    const TSeeker::TLanding Landing =
        S.Seeker.Seek(*S.Bits, S.Header, S.Frames, S.CRC, 0, S.More, Frame);
    if (!Landing.Moved) return CADENZO_ERROR_UNSUPPORTED;
    S.More = Landing.More;
    S.LoadedStart = Landing.Sample;
    S.Sink.Begin();
    S.Next = 0;
    S.SinkStart = Landing.Sample;
    if (!S.More) return S.State.Failed ? CADENZO_ERROR_READ : CADENZO_OK;
    S.DecodeNext();
    S.Next = static_cast<int>(std::min<int64_t>(Frame - S.SinkStart, S.Sink.Ready()));
  } catch (const std::bad_alloc&) {
    return CADENZO_ERROR_MEMORY;
  }
  return S.State.Failed ? CADENZO_ERROR_READ : CADENZO_OK;
}

long long cadenzo_tell(const cadenzo_stream* Stream) {
  return Stream ? Stream->SinkStart + Stream->Next : -1;
}

} // extern "C"
