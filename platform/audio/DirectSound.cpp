// SPDX-License-Identifier: MIT
// The mixing device: a mixer thread pulls every playing buffer at the play cursor, converts
// buffers of another rate with libsoxr, sums into one stereo stream with saturation and writes it
// to the backend, which keeps it to real time. A cursor moves only once its frames were written,
// and sets the events of the notification positions it passes. A playing buffer that replays
// sound nobody has written again since it was last played counts as a mixer underrun. Buffers
// made together (in one group, or close in time) start in the same mixing period, and the output
// is open only while there is something to play.
#include "platform/audio/DirectSound.h"

#include "platform/audio/Backend.h"

#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto GroupWindow = MixerGroupWindow;
constexpr auto HoldLimit = MixerHoldLimit;
// With nothing to play for this long, the output is closed; the next buffer opens it again.
constexpr auto IdleClose = std::chrono::milliseconds(1000);

class TSoundBuffer;

class TMixer {
public:
  explicit TMixer(std::unique_ptr<TPcmOutput> Output) : FOutput(std::move(Output)) {
    FIdleSince = TClock::now();
    FThread = std::thread([this] { Run(); });
    pthread_setname_np(FThread.native_handle(), "mixer"); // for top -H and the benchmark
  }
  ~TMixer() {
    {
      std::lock_guard Lock(Mutex);
      FQuit = true;
      FWake.notify_all();
      if (FOutput) FOutput->Interrupt();
    }
    FThread.join();
  }

  // Guards every buffer's state, the voice list and the output. Held only briefly, never while
  // writing.
  std::mutex Mutex;

  // With the lock held: the output is open, opened now if it was closed.
  bool OpenOutput();
  void Add(TSoundBuffer* Buffer) { FVoices.push_back(Buffer); }
  void Remove(TSoundBuffer* Buffer) {
    std::erase(FVoices, Buffer);
    Wake();
  }
  void Wake() {
    FKicked = true;
    FWake.notify_all();
  }
  // The group that buffers created now join (0: none).
  uint64_t OpenGroup() const { return FOpenGroup; }
  void BeginGroup() {
    if (FGroupDepth++ == 0) FOpenGroup = ++FGroups;
  }
  void EndGroup() {
    if (FGroupDepth == 0 || --FGroupDepth > 0) return;
    FOpenGroup = 0;
    Wake();
  }

private:
  void Run();
  bool AnyActive() const;
  bool AnyPending() const;
  TClock::time_point StartGroups(TClock::time_point Now);
  void LoseAll();

  std::unique_ptr<TPcmOutput> FOutput; // nullptr while closed
  TClock::time_point FIdleSince;       // when the last sound had left the output
  std::vector<TSoundBuffer*> FVoices;
  std::condition_variable FWake;
  bool FKicked = false; // a buffer was asked to play or went away
  uint64_t FGroups = 0; // groups begun so far
  uint64_t FOpenGroup = 0;
  int FGroupDepth = 0;
  bool FQuit = false;
  std::thread FThread;
};

class TSoundBuffer final : public IDirectSoundBuffer, public IDirectSoundNotify {
public:
  TSoundBuffer(std::shared_ptr<TMixer> Mixer, const WAVEFORMATEX& Format, DWORD Bytes)
      : FMixer(std::move(Mixer)), FChannels(Format.nChannels),
        FRate(static_cast<int>(Format.nSamplesPerSec)), FFrameBytes(Format.nBlockAlign),
        FSize(Bytes), FData(Bytes / 2, 0), FStage(Bytes, 0), FCreated(TClock::now()) {
    if (FRate != MixerRate) {
      // The converter reads 16-bit samples as fractions of full scale; the gain brings its
      // output back to the 16-bit units the mix is summed in.
      soxr_io_spec_t Io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
      Io.scale = 32768.0;
      const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
      const soxr_runtime_spec_t Runtime = soxr_runtime_spec(1);
      soxr_error_t Error = nullptr;
      FResampler = soxr_create(FRate, MixerRate, static_cast<unsigned>(FChannels), &Error, &Io,
                               &Quality, &Runtime);
      if (Error || !FResampler) throw std::bad_alloc();
    }
  }
  ~TSoundBuffer() {
    if (FResampler) soxr_delete(FResampler);
  }

  ULONG Release() override {
    std::unique_ptr<TSoundBuffer> Self(this);
    std::lock_guard Lock(FMixer->Mutex);
    FMixer->Remove(this);
    return 0;
  }

  HRESULT GetCurrentPosition(DWORD* PlayCursor, DWORD* WriteCursor) override {
    std::lock_guard Lock(FMixer->Mutex);
    if (FLost) return DSERR_BUFFERLOST;
    // A buffer read to its very end, not yet rewound or wrapped, is at its start again.
    if (PlayCursor) *PlayCursor = FPlay % FSize;
    if (WriteCursor) *WriteCursor = FRead % FSize;
    return DS_OK;
  }

  HRESULT GetStatus(DWORD* Status) override {
    if (!Status) return DSERR_INVALIDPARAM;
    std::lock_guard Lock(FMixer->Mutex);
    *Status =
        FLost ? DSBSTATUS_BUFFERLOST
              : (FPlaying || FHeld ? DSBSTATUS_PLAYING : 0) | (FLooping ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
  }

  HRESULT Lock(DWORD Offset, DWORD Bytes, void** Ptr1, DWORD* Bytes1, void** Ptr2, DWORD* Bytes2,
               DWORD Flags) override {
    std::lock_guard Lock(FMixer->Mutex);
    if (FLost) return DSERR_BUFFERLOST;
    const DWORD Size = FSize;
    if (Flags & DSBLOCK_FROMWRITECURSOR) Offset = FRead % Size;
    if (Flags & DSBLOCK_ENTIREBUFFER) Bytes = Size;
    if (!Ptr1 || !Bytes1 || Offset >= Size || Bytes == 0 || Bytes > Size) return DSERR_INVALIDPARAM;
    const DWORD First = std::min(Bytes, Size - Offset);
    if (First < Bytes && (!Ptr2 || !Bytes2)) return DSERR_INVALIDPARAM;
    // The caller writes into a staging copy of the regions while the mixer may be reading the
    // ring; Unlock copies them in under the mixer's lock, so the two never touch the same bytes.
    std::memcpy(FStage.data() + Offset, Ring() + Offset, First);
    if (First < Bytes) std::memcpy(FStage.data(), Ring(), Bytes - First);
    *Ptr1 = FStage.data() + Offset;
    *Bytes1 = First;
    if (Ptr2) *Ptr2 = First < Bytes ? FStage.data() : nullptr;
    if (Bytes2) *Bytes2 = Bytes - First;
    return DS_OK;
  }

  HRESULT Play(DWORD Reserved, DWORD, DWORD Flags) override {
    if (Reserved != 0) return DSERR_INVALIDPARAM;
    std::lock_guard Lock(FMixer->Mutex);
    if (FLost) return DSERR_BUFFERLOST;
    if (!FPlaying && FAtEnd) Rewind();
    // The first start waits for the buffers made with this one (StartGroups).
    if (FStarted)
      FPlaying = true;
    else if (!FHeld)
      FHeld = true, FHeldSince = TClock::now();
    FLooping = (Flags & DSBPLAY_LOOPING) != 0;
    FMixer->Wake();
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD Position) override {
    std::lock_guard Lock(FMixer->Mutex);
    if (FLost) return DSERR_BUFFERLOST;
    if (Position >= FSize) return DSERR_INVALIDPARAM;
    Rewind();
    FRead = FPlay = FPendingPlay = Position - Position % FFrameBytes;
    FPulled = false;
    FFresh = 0; // from here on only what is written anew counts as fresh
    return DS_OK;
  }

  HRESULT Stop() override {
    std::lock_guard Lock(FMixer->Mutex);
    FPlaying = false;
    FHeld = false;
    return DS_OK;
  }

  HRESULT Unlock(void* Ptr1, DWORD Bytes1, void* Ptr2, DWORD Bytes2) override {
    std::lock_guard Lock(FMixer->Mutex);
    // Compared as addresses: a region from elsewhere is refused, not followed.
    const auto Begin = reinterpret_cast<uintptr_t>(FStage.data());
    const auto P1 = reinterpret_cast<uintptr_t>(Ptr1);
    if (!Ptr1 || P1 < Begin || P1 - Begin > FStage.size() || Bytes1 > FStage.size() - (P1 - Begin))
      return DSERR_INVALIDPARAM;
    if (Ptr2 && (Ptr2 != FStage.data() || Bytes2 > FStage.size())) return DSERR_INVALIDPARAM;
    const size_t Offset = P1 - Begin;
    std::memcpy(Ring() + Offset, FStage.data() + Offset, Bytes1);
    if (Ptr2) std::memcpy(Ring(), FStage.data(), Bytes2);
    MarkFresh(static_cast<DWORD>(Offset), Bytes1 + (Ptr2 ? Bytes2 : 0));
    return DS_OK;
  }

  IDirectSoundNotify* Notify() override { return this; }

  HRESULT SetNotificationPositions(DWORD Count, const DSBPOSITIONNOTIFY* Positions) override {
    if (Count > 0 && !Positions) return DSERR_INVALIDPARAM;
    for (DWORD I = 0; I < Count; ++I)
      if (Positions[I].dwOffset >= FSize || !Positions[I].hEventNotify) return DSERR_INVALIDPARAM;
    std::lock_guard Lock(FMixer->Mutex);
    if (FLost) return DSERR_BUFFERLOST;
    FNotifications.assign(Positions, Positions + Count);
    return DS_OK;
  }

  // The mixer's side, called with the mixer's lock held.
  bool Active() const { return FPlaying; }
  bool Started() const { return FStarted; } // has played since it was made
  bool Held() const { return FHeld; }       // asked to play, waiting for its group
  TClock::time_point Created() const { return FCreated; }
  uint64_t Group() const { return FGroup; } // 0: none, the window rule holds
  void JoinGroup(uint64_t Group) { FGroup = Group; }
  TClock::time_point HeldSince() const { return FHeldSince; }
  void Start() {
    FHeld = false;
    FPlaying = FStarted = true;
  }
  // The output has gone away: the buffer is lost for good, and whoever waits learns it at once.
  void Lose() {
    FLost = true;
    FPlaying = FHeld = false;
    FStarted = true;
    for (const DSBPOSITIONNOTIFY& N : FNotifications)
      N.hEventNotify->Set();
  }
  void Pull(float* Mix, long Frames);
  void Commit() {
    if (FPulled) MovePlayCursor(FPendingPlay);
    FPulled = false;
  }

private:
  template <typename TVisit> long ReadFrames(long Want, TVisit Visit);
  void AddToMix(float* Mix, const float* Frames, long Count) const;
  void Rewind() {
    FRead = FPlay = FPendingPlay = 0;
    FAtEnd = false;
    FFresh = FSize; // a one-shot buffer plays again from its start
    FConverted.clear();
    if (FResampler) soxr_clear(FResampler);
  }
  DWORD Ahead(DWORD From, DWORD To) const { // bytes from From forward to To, around the ring
    return To >= From ? To - From : FSize - From + To;
  }
  // Written bytes that join the unplayed run ahead of the read position extend it.
  void MarkFresh(DWORD Offset, DWORD Bytes) {
    const DWORD Distance = Ahead(FRead % FSize, Offset);
    if (Distance <= FFresh)
      FFresh = static_cast<DWORD>(
          std::max<size_t>(FFresh, std::min<size_t>(FSize, size_t{Distance} + Bytes)));
  }
  // Bytes is about to be read at the read position: what lies beyond the fresh run was played
  // before and not written since. Replayed silence is inaudible, so only sound counts.
  void ConsumeFresh(DWORD Bytes) {
    const DWORD Fresh = std::min(Bytes, FFresh);
    FFresh -= Fresh;
    if (Fresh < Bytes && !FReplayed) {
      const uint8_t* Stale = Ring() + FRead + Fresh;
      FReplayed = std::any_of(Stale, Stale + (Bytes - Fresh), [](uint8_t B) { return B != 0; });
    }
  }
  void MovePlayCursor(DWORD To) {
    const DWORD Moved = Ahead(FPlay, To);
    for (const DSBPOSITIONNOTIFY& N : FNotifications) {
      const DWORD Distance = Ahead(FPlay, N.dwOffset);
      if (Moved > 0 && Distance > 0 && Distance <= Moved) N.hEventNotify->Set();
    }
    FPlay = To;
  }

  std::shared_ptr<TMixer> FMixer;
  const int FChannels;
  const int FRate;
  const DWORD FFrameBytes;
  const DWORD FSize;          // bytes in the ring
  std::vector<int16_t> FData; // the ring the mixer plays
  uint8_t* Ring() { return reinterpret_cast<uint8_t*>(FData.data()); }
  std::vector<uint8_t> FStage; // what Lock hands out; Unlock copies it into the ring
  bool FPlaying = false;
  bool FStarted = false;
  bool FHeld = false;
  bool FLost = false;
  const TClock::time_point FCreated;
  uint64_t FGroup = 0;
  TClock::time_point FHeldSince;
  bool FLooping = false;
  bool FAtEnd = false; // a buffer played without looping has reached its end
  DWORD FPlay = 0;     // play cursor: consumed and written to the output
  DWORD FRead = 0;     // where the mixer reads next
  DWORD FPendingPlay = 0;
  bool FPulled = false;
  DWORD FFresh = 0;       // bytes from the read position on written since they were last read
  bool FReplayed = false; // this pull read sound that was not written again
  std::vector<DSBPOSITIONNOTIFY> FNotifications;
  soxr_t FResampler = nullptr;
  std::vector<int16_t> FInput;   // frames read from the ring for this pull
  std::vector<float> FConverted; // frames at the output rate not yet mixed
  std::vector<float> FScratch;
};

// Hands up to Want frames at the read position to Visit(Frames, Count, FramesBefore), in at most
// two runs, wrapping when looping.
template <typename TVisit> long TSoundBuffer::ReadFrames(long Want, TVisit Visit) {
  const DWORD Size = FSize;
  long Got = 0;
  while (Got < Want && !FAtEnd) {
    if (FRead >= Size) {
      if (!FLooping) {
        FAtEnd = true;
        break;
      }
      FRead = 0;
    }
    const long N = std::min<long>(Want - Got, (Size - FRead) / FFrameBytes);
    ConsumeFresh(static_cast<DWORD>(N) * FFrameBytes);
    Visit(FData.data() + FRead / 2, N, Got);
    Got += N;
    FRead += static_cast<DWORD>(N) * FFrameBytes;
    if (FRead >= Size && FLooping) FRead = 0;
  }
  return Got;
}

// A single channel feeds both output channels.
template <typename TSample>
void AddFrames(float* Mix, const TSample* Frames, long Count, int Channels) {
  if (Channels == 2) {
    for (long I = 0; I < 2 * Count; ++I)
      Mix[I] += static_cast<float>(Frames[I]);
  } else {
    for (long I = 0; I < Count; ++I) {
      Mix[2 * I] += static_cast<float>(Frames[I]);
      Mix[2 * I + 1] += static_cast<float>(Frames[I]);
    }
  }
}

void TSoundBuffer::AddToMix(float* Mix, const float* Frames, long Count) const {
  AddFrames(Mix, Frames, Count, FChannels);
}

void TSoundBuffer::Pull(float* Mix, long Frames) {
  FPulled = true;
  FReplayed = false;
  if (!FResampler) {
    ReadFrames(Frames, [&](const int16_t* Run, long N, long Before) {
      AddFrames(Mix + 2 * Before, Run, N, FChannels);
    });
  } else {
    // Feed the converter until it has a whole chunk; at the end of a one-shot buffer, flush it.
    while (static_cast<long>(FConverted.size()) / FChannels < Frames) {
      const long Missing = Frames - static_cast<long>(FConverted.size()) / FChannels;
      const long Want =
          std::max<long>(1, static_cast<long>((int64_t{Missing} * FRate) / MixerRate));
      FInput.resize(static_cast<size_t>(Want) * FChannels);
      const long Got = ReadFrames(Want, [&](const int16_t* Run, long N, long Before) {
        std::copy(Run, Run + N * FChannels, FInput.begin() + Before * FChannels);
      });
      const size_t Capacity = static_cast<size_t>(Missing) + static_cast<size_t>(Want) * 2 + 256;
      FScratch.resize(Capacity * FChannels);
      size_t Used = 0, Made = 0;
      soxr_process(FResampler, Got > 0 ? FInput.data() : nullptr, static_cast<size_t>(Got), &Used,
                   FScratch.data(), Capacity, &Made);
      if (Used < static_cast<size_t>(Got)) {
        // Give back what the converter did not take.
        const DWORD Back = static_cast<DWORD>(static_cast<size_t>(Got) - Used) * FFrameBytes;
        FRead = FRead >= Back ? FRead - Back : FSize - (Back - FRead);
        FFresh = static_cast<DWORD>(std::min<size_t>(FSize, size_t{FFresh} + Back));
        FAtEnd = false;
      }
      FConverted.insert(FConverted.end(), FScratch.begin(),
                        FScratch.begin() + static_cast<long>(Made) * FChannels);
      if (Got == 0 && Made == 0) break; // ended and flushed
    }
    const long N = std::min<long>(Frames, static_cast<long>(FConverted.size()) / FChannels);
    AddToMix(Mix, FConverted.data(), N);
    FConverted.erase(FConverted.begin(), FConverted.begin() + N * FChannels);
  }
  if (FReplayed) CountMixerUnderrun();
  if (FAtEnd && (!FResampler || FConverted.empty())) {
    FPlaying = false;
    Rewind();
  }
  FPendingPlay = FRead;
}

// Rounds to the nearest, ties to even (as lrint does), and saturates. Adding and taking away
// 1.5 * 2^23 leaves the float rounded to a whole number, exactly, for the clamped range.
void ToPcm(const float* Mix, int16_t* Out, size_t Count) {
  constexpr float Round = 12582912.0f;
  for (size_t I = 0; I < Count; ++I) {
    const float V = std::min(std::max(Mix[I], -32768.0f), 32767.0f);
    Out[I] = static_cast<int16_t>((V + Round) - Round);
  }
}

bool TMixer::OpenOutput() {
  if (!FOutput) FOutput = ::OpenOutput(MixerChannels, MixerRate);
  return FOutput != nullptr;
}

bool TMixer::AnyActive() const {
  return std::any_of(FVoices.begin(), FVoices.end(), [](TSoundBuffer* V) { return V->Active(); });
}

// Something is playing or about to: a buffer plays, waits for its group, or has not started yet.
bool TMixer::AnyPending() const {
  return std::any_of(FVoices.begin(), FVoices.end(),
                     [](TSoundBuffer* V) { return V->Active() || !V->Started(); });
}

// A group is the buffers not started yet of one IDirectSound group, or, of the others, a run each
// made within GroupWindow of the one before. Its held buffers start, all in this period, once
// every member is held and no buffer can join any more (its IDirectSound group has ended, or
// GroupWindow has passed since the run's last was made), or once the first has been held for
// HoldLimit. Returns when the next hold runs out (max when none is held).
TClock::time_point TMixer::StartGroups(TClock::time_point Now) {
  std::vector<TSoundBuffer*> New;
  for (TSoundBuffer* V : FVoices)
    if (!V->Started()) New.push_back(V);
  std::sort(New.begin(), New.end(), [](TSoundBuffer* A, TSoundBuffer* B) {
    return A->Group() != B->Group() ? A->Group() < B->Group() : A->Created() < B->Created();
  });
  const auto Joins = [](TSoundBuffer* Before, TSoundBuffer* V) {
    return V->Group() == Before->Group() &&
           (V->Group() != 0 || V->Created() - Before->Created() <= GroupWindow);
  };
  auto Next = TClock::time_point::max();
  for (size_t Begin = 0, End = 0; Begin < New.size(); Begin = End) {
    for (End = Begin + 1; End < New.size() && Joins(New[End - 1], New[End]); ++End) {
    }
    bool All = true;
    auto First = TClock::time_point::max();
    for (size_t I = Begin; I < End; ++I)
      if (New[I]->Held())
        First = std::min(First, New[I]->HeldSince());
      else
        All = false;
    if (First == TClock::time_point::max()) continue;
    const uint64_t Group = New[Begin]->Group();
    const auto Closed = Group == 0            ? New[End - 1]->Created() + GroupWindow
                        : Group == FOpenGroup ? TClock::time_point::max()
                                              : TClock::time_point::min();
    const auto Due = std::min(All ? Closed : TClock::time_point::max(), First + HoldLimit);
    if (Now >= Due) {
      for (size_t I = Begin; I < End; ++I)
        if (New[I]->Held()) New[I]->Start();
    } else {
      Next = std::min(Next, Due);
    }
  }
  return Next;
}

void TMixer::LoseAll() {
  for (TSoundBuffer* V : FVoices)
    V->Lose();
}

void TMixer::Run() {
  std::vector<float> Mix;
  std::vector<int16_t> Out;
  long SilenceLeft = 0; // silence that pushes the last sound out of the device's buffer
  std::unique_lock Lock(Mutex);
  const auto Close = [&] { // only this thread closes the output
    std::unique_ptr<TPcmOutput> Closing = std::move(FOutput);
    SilenceLeft = 0;
    Lock.unlock();
    Closing.reset();
    Lock.lock();
  };
  for (;;) {
    FKicked = false;
    const auto Now = TClock::now();
    const auto HoldEnds = StartGroups(Now);
    if (FQuit) return;
    if (!AnyActive() && SilenceLeft == 0) {
      // Nothing to play: no work and no wake-ups but for a hold running out, and a while after
      // the last sound the output closes.
      if (AnyPending()) FIdleSince = Now;
      if (FOutput && Now >= FIdleSince + IdleClose) {
        Close();
        continue;
      }
      const auto Until = FOutput ? std::min(HoldEnds, FIdleSince + IdleClose) : HoldEnds;
      if (Until == TClock::time_point::max())
        FWake.wait(Lock, [&] { return FQuit || FKicked; });
      else
        FWake.wait_until(Lock, Until, [&] { return FQuit || FKicked; });
      continue;
    }
    if (!OpenOutput()) {
      LoseAll();
      continue;
    }
    TPcmOutput& Output = *FOutput;
    const long Chunk = std::clamp<long>(Output.PeriodFrames(), 256, 2048);
    Mix.resize(static_cast<size_t>(Chunk) * MixerChannels);
    Out.resize(Mix.size());
    // The last sound is still in the device. Unless a buffer starts while half of that can still
    // play, push it out with silence.
    if (!AnyActive() && SilenceLeft == Output.BufferFrames() &&
        FWake.wait_for(Lock, std::chrono::microseconds(SilenceLeft * 500000LL / MixerRate),
                       [&] { return FQuit || FKicked; }))
      continue;
    if (AnyActive())
      SilenceLeft = Output.BufferFrames();
    else
      SilenceLeft = std::max(0L, SilenceLeft - Chunk);
    std::fill(Mix.begin(), Mix.end(), 0.0f);
    for (TSoundBuffer* V : FVoices)
      if (V->Active()) V->Pull(Mix.data(), Chunk);
    Lock.unlock();
    ToPcm(Mix.data(), Out.data(), Mix.size());
    const long Written = Output.Write(Out.data(), Chunk);
    Lock.lock();
    if (Written < 0) {
      // The device has gone away: every buffer made so far is lost; later ones try again.
      LoseAll();
      Close();
      continue;
    }
    for (TSoundBuffer* V : FVoices)
      V->Commit();
    FIdleSince = TClock::now();
    // Nothing more to write until a buffer starts: the output may run dry meanwhile.
    if (SilenceLeft == 0 && !AnyActive()) Output.EndOfSound();
  }
}

class TDirectSound final : public IDirectSound {
public:
  explicit TDirectSound(std::shared_ptr<TMixer> Mixer) : FMixer(std::move(Mixer)) {}

  ULONG Release() override {
    std::unique_ptr<TDirectSound> Self(this);
    return 0;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* Desc, IDirectSoundBuffer** Buffer,
                            void* Outer) override {
    if (!Buffer) return DSERR_INVALIDPARAM;
    *Buffer = nullptr;
    if (Outer) return DSERR_NOAGGREGATION;
    if (!Desc || Desc->dwSize != sizeof(DSBUFFERDESC) || (Desc->dwFlags & DSBCAPS_PRIMARYBUFFER) ||
        !Desc->lpwfxFormat)
      return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& Format = *Desc->lpwfxFormat;
    if (!IsPlayablePcm(Format)) return DSERR_BADFORMAT;
    if (Desc->dwBufferBytes < DSBSIZE_MIN || Desc->dwBufferBytes > DSBSIZE_MAX ||
        Desc->dwBufferBytes % Format.nBlockAlign != 0)
      return DSERR_INVALIDPARAM;
    std::unique_ptr<TSoundBuffer> New;
    try {
      New = std::make_unique<TSoundBuffer>(FMixer, Format, Desc->dwBufferBytes);
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    std::lock_guard Lock(FMixer->Mutex);
    // Closed while nothing played: a new buffer opens it again.
    if (!FMixer->OpenOutput()) return DSERR_NODRIVER;
    New->JoinGroup(FMixer->OpenGroup());
    FMixer->Add(New.get());
    *Buffer = New.release();
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD Level) override {
    if (Level < DSSCL_NORMAL || Level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    return DS_OK;
  }

  void BeginGroup() override {
    std::lock_guard Lock(FMixer->Mutex);
    FMixer->BeginGroup();
  }

  void EndGroup() override {
    std::lock_guard Lock(FMixer->Mutex);
    FMixer->EndGroup();
  }

private:
  std::shared_ptr<TMixer> FMixer;
};

} // namespace

HRESULT DirectSoundCreate(const void* Guid, IDirectSound** Sound, void* Outer) {
  if (!Sound) return DSERR_INVALIDPARAM;
  *Sound = nullptr;
  if (Outer) return DSERR_NOAGGREGATION;
  if (Guid) return DSERR_NODRIVER; // only the default device exists
  std::unique_ptr<TPcmOutput> Output = OpenOutput(MixerChannels, MixerRate);
  if (!Output) return DSERR_NODRIVER;
  *Sound = std::make_unique<TDirectSound>(std::make_shared<TMixer>(std::move(Output))).release();
  return DS_OK;
}
