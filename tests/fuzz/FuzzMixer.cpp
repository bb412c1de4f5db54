// SPDX-License-Identifier: MIT
// Fuzz target: the mixing device and its resampler. The input is a program over up to four
// buffers of any format, rate and size: create, fill through Lock and Unlock (at any offset and
// length, sometimes with regions that are not the buffer's), play once or looping, stop, move
// the cursors, set notification positions, let the mixer write some periods, lose the device.
// Every answer must be the one the interface promises; cursors stay inside the buffer on frame
// boundaries; a single buffer at the output rate played once reaches the device sample for sample.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/Backend.h"
#include "platform/audio/DirectSound.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

// The device: each write waits until the program grants it, so that the mixer runs only when
// the program says, and keeps what it is given.
struct TGate {
  std::mutex Mutex;
  std::condition_variable Changed;
  long Granted = 0;
  bool Interrupted = false;
  bool Gone = false;
  long Period = 256;
  std::vector<int16_t> Samples;
} Gate;

class TGatedOutput : public TPcmOutput {
public:
  long Write(const int16_t* Frames, long Count) override {
    std::unique_lock Lock(Gate.Mutex);
    Gate.Changed.wait(Lock, [] { return Gate.Granted > 0 || Gate.Interrupted || Gate.Gone; });
    if (Gate.Gone) return -1;
    if (Gate.Interrupted) return 0;
    --Gate.Granted;
    if (Gate.Samples.size() < (1u << 18))
      Gate.Samples.insert(Gate.Samples.end(), Frames, Frames + 2 * Count);
    Gate.Changed.notify_all();
    return Count;
  }
  void Interrupt() override {
    std::lock_guard Lock(Gate.Mutex);
    Gate.Interrupted = true;
    Gate.Changed.notify_all();
  }
  void Drop() override {
    std::lock_guard Lock(Gate.Mutex);
    Gate.Interrupted = false;
  }
  long PeriodFrames() const override { return Gate.Period; }
  long BufferFrames() const override { return 2 * Gate.Period; }
  long Delay() override { return 0; } // what is granted has been played
  bool RealTime() const override { return false; }
};

class TGatedBackend : public TAudioBackend {
public:
  int DeviceCount() override { return 1; }
  std::unique_ptr<TPcmOutput> Open(int Channels, int Rate) override {
    FUZZ_REQUIRE(Channels == MixerChannels && Rate == MixerRate, "the mixer opened another format");
    return std::make_unique<TGatedOutput>();
  }
};

struct TSlot {
  IDirectSoundBuffer* Buffer = nullptr;
  DWORD Size = 0, Align = 0, Rate = 0;
  TEvent Events[4];
  // The first buffer made, filled once, whole, then played once from the start and left alone,
  // while no other buffer plays: what the device must get.
  bool Simple = false, Filled = false, Played = false;
  std::vector<int16_t> Content;
};

bool AnyPlaying(TSlot* Slots) {
  for (int i = 0; i < 4; ++i) {
    DWORD Status = 0;
    if (Slots[i].Buffer && Slots[i].Buffer->GetStatus(&Status) == DS_OK &&
        (Status & DSBSTATUS_PLAYING))
      return true;
  }
  return false;
}

// Lets the mixer write Periods periods, or fewer if it stops asking.
void Mix(long Periods) {
  std::unique_lock Lock(Gate.Mutex);
  Gate.Granted = Periods;
  Gate.Changed.notify_all();
  Gate.Changed.wait_for(Lock, std::chrono::milliseconds(20), [] { return Gate.Granted == 0; });
  Gate.Granted = 0;
}

void Fill(TFuzzInput& In, uint8_t* To, DWORD Bytes, uint8_t Pattern) {
  for (DWORD i = 0; i < Bytes; ++i)
    To[i] = Pattern == 0 ? 0 : Pattern == 1 ? static_cast<uint8_t>(i * 7) : In.Byte();
}

void Run(TFuzzInput& In, IDirectSound& Sound, TSlot* Slots) {
  bool Gone = false;
  auto Expect = [&Gone](HRESULT Got, HRESULT Wanted, const char* What) {
    FUZZ_REQUIRE(Got == Wanted || (Gone && Got == DSERR_BUFFERLOST), What);
  };
  int Buffers = 0;
  while (!In.Empty()) {
    const uint8_t Op = In.Byte();
    TSlot& S = Slots[Op >> 4 & 3];
    switch (Op & 15) {
    case 0: { // create
      if (S.Buffer) break;
      static const DWORD Rates[] = {8000,  11025, 12000, 16000, 22050, 24000,
                                    32000, 44100, 48000, 96000, 192000};
      const uint8_t Choice = In.Byte();
      const DWORD Rate =
          Choice < 200 ? Rates[Choice % 11] : static_cast<DWORD>(In.Range(500, 200000));
      WAVEFORMATEX Format = PcmFormat(In.Bit() ? 2 : 1, static_cast<int>(Rate));
      if (Choice == 255) Format.wBitsPerSample = 8; // not a format the device plays
      DSBUFFERDESC Desc{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2,
                        static_cast<DWORD>(In.Range(0, 1 << 16)), 0, &Format};
      IDirectSoundBuffer* Buffer = nullptr;
      const HRESULT R = Sound.CreateSoundBuffer(&Desc, &Buffer, nullptr);
      const bool Playable = IsPlayablePcm(Format);
      const bool SizeOk =
          Desc.dwBufferBytes >= DSBSIZE_MIN && Desc.dwBufferBytes % Format.nBlockAlign == 0;
      Expect(R,
             !Playable ? DSERR_BADFORMAT
             : !SizeOk ? DSERR_INVALIDPARAM
                       : DS_OK,
             "CreateSoundBuffer's answer");
      FUZZ_REQUIRE((R == DS_OK) == (Buffer != nullptr), "a buffer without DS_OK");
      if (!Buffer) break;
      S.Buffer = Buffer;
      S.Size = Desc.dwBufferBytes;
      S.Align = Format.nBlockAlign;
      S.Rate = Rate;
      S.Simple = ++Buffers == 1 && Rate == MixerRate;
      S.Filled = S.Played = false;
      S.Content.clear();
      break;
    }
    case 1: // release: what it had not played yet is never heard
      if (!S.Buffer) break;
      S.Buffer->Release();
      S.Buffer = nullptr;
      S.Simple = false;
      break;
    case 2: { // lock, fill, unlock
      if (!S.Buffer) break;
      const DWORD Flags = In.Byte() & 3;
      const DWORD Offset = In.Word(3) % (S.Size + 8);
      const DWORD Bytes = In.Word(3) % (S.Size + 8);
      void *P1 = nullptr, *P2 = nullptr;
      DWORD B1 = 0, B2 = 0;
      const HRESULT R = S.Buffer->Lock(Offset, Bytes, &P1, &B1, &P2, &B2, Flags);
      DWORD Cursor = 0;
      const DWORD Start = Flags & DSBLOCK_FROMWRITECURSOR
                              ? (S.Buffer->GetCurrentPosition(nullptr, &Cursor), Cursor)
                              : Offset;
      const DWORD Want = Flags & DSBLOCK_ENTIREBUFFER ? S.Size : Bytes;
      if (!(Flags & DSBLOCK_FROMWRITECURSOR))
        Expect(R, Start < S.Size && Want > 0 && Want <= S.Size ? DS_OK : DSERR_INVALIDPARAM,
               "Lock's answer");
      if (R != DS_OK) break;
      FUZZ_REQUIRE(B1 + B2 == Want && B1 > 0 && (B2 == 0) == (P2 == nullptr), "Lock's regions");
      const uint8_t Pattern = In.Byte() % 3;
      Fill(In, static_cast<uint8_t*>(P1), B1, Pattern);
      if (P2) Fill(In, static_cast<uint8_t*>(P2), B2, Pattern);
      const bool Whole = Start == 0 && B1 == S.Size;
      if (In.Byte() == 0) { // a region that is not the buffer's is refused
        uint8_t Elsewhere[16];
        Expect(S.Buffer->Unlock(Elsewhere, sizeof Elsewhere, nullptr, 0), DSERR_INVALIDPARAM,
               "Unlock took a foreign region");
      }
      Expect(S.Buffer->Unlock(P1, B1, P2, B2), DS_OK, "Unlock's answer");
      if (S.Simple && !S.Filled && Whole) {
        const int16_t* Samples = static_cast<const int16_t*>(P1);
        S.Content.assign(Samples, Samples + S.Size / 2);
        S.Filled = true;
      } else {
        S.Simple = false;
      }
      break;
    }
    case 3: { // play
      if (!S.Buffer) break;
      const bool Looping = In.Bit();
      Expect(S.Buffer->Play(0, 0, Looping ? DSBPLAY_LOOPING : 0), DS_OK, "Play's answer");
      if (Looping || S.Played || !S.Filled) S.Simple = false;
      S.Played = true;
      for (int i = 0; i < 4; ++i) // its sound is mixed in from now on
        if (&Slots[i] != &S) Slots[i].Simple = false;
      break;
    }
    case 4: // stop
      if (!S.Buffer) break;
      Expect(S.Buffer->Stop(), DS_OK, "Stop's answer");
      S.Simple = false;
      break;
    case 5: { // move the cursors
      if (!S.Buffer) break;
      const DWORD To = In.Word(3) % (S.Size + 8);
      Expect(S.Buffer->SetCurrentPosition(To), To < S.Size ? DS_OK : DSERR_INVALIDPARAM,
             "SetCurrentPosition's answer");
      S.Simple = false;
      break;
    }
    case 6: { // notification positions
      if (!S.Buffer) break;
      DSBPOSITIONNOTIFY Positions[4];
      const DWORD Count = In.Byte() % 5;
      bool Valid = true;
      for (DWORD i = 0; i < Count; ++i) {
        Positions[i] = {In.Word(3) % (S.Size + 8), &S.Events[i]};
        Valid = Valid && Positions[i].dwOffset < S.Size;
      }
      Expect(S.Buffer->Notify()->SetNotificationPositions(Count, Positions),
             Valid ? DS_OK : DSERR_INVALIDPARAM, "SetNotificationPositions' answer");
      break;
    }
    case 7: { // where the cursors are
      if (!S.Buffer) break;
      DWORD Play = 0, Write = 0;
      if (S.Buffer->GetCurrentPosition(&Play, &Write) != DS_OK) break;
      FUZZ_REQUIRE(Play < S.Size && Write < S.Size && Play % S.Align == 0 && Write % S.Align == 0,
                   "a cursor outside the buffer or between frames");
      break;
    }
    case 8:
    case 9:
    case 10:
      if (!Gone && AnyPlaying(Slots)) Mix(1 + (Op >> 4));
      break;
    case 11:
      if (In.Byte() != 0xA7) break; // rare: everything after it is of little use
      {
        std::lock_guard Lock(Gate.Mutex);
        Gate.Gone = true;
        Gate.Changed.notify_all();
      }
      Gone = true;
      for (int i = 0; i < 4; ++i)
        Slots[i].Simple = false;
      break;
    default:
      break;
    }
  }
}

// The device got the one buffer's samples (a single channel on both), then silence.
void CheckSimple(const TSlot& S) {
  const std::vector<int16_t> Got = [] {
    std::lock_guard Lock(Gate.Mutex);
    return Gate.Samples;
  }();
  const bool Mono = S.Align == 2;
  const size_t Frames = Mono ? S.Content.size() : S.Content.size() / 2;
  for (size_t f = 0; f < Got.size() / 2; ++f)
    for (int c = 0; c < 2; ++c) {
      const int16_t Expected = f >= Frames ? 0 : Mono ? S.Content[f] : S.Content[2 * f + c];
      FUZZ_REQUIRE(Got[2 * f + c] == Expected, "the device got other samples than were played");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TGatedBackend Backend;
  SetAudioBackendForTests(&Backend);
  TFuzzInput In(Data, Size);
  {
    std::lock_guard Lock(Gate.Mutex);
    static const long Periods[] = {256, 441, 1024, 2048};
    Gate.Period = Periods[In.Byte() & 3];
    Gate.Granted = 0;
    Gate.Interrupted = Gate.Gone = false;
    Gate.Samples.clear();
  }
  IDirectSound* Sound = nullptr;
  FUZZ_REQUIRE(DirectSoundCreate(nullptr, &Sound, nullptr) == DS_OK && Sound, "no device");
  TSlot Slots[4];
  Run(In, *Sound, Slots);
  for (TSlot& S : Slots) {
    if (S.Simple && S.Played) CheckSimple(S);
    if (S.Buffer) S.Buffer->Release();
  }
  Sound->Release();
  return 0;
}
