// SPDX-License-Identifier: MIT
// The mixing sound device: one device object, looping secondary buffers with a play cursor and
// lock/unlock access, all mixed in software into the default output.
#pragma once

#include "platform/audio/Event.h"
#include "platform/audio/WaveFormat.h"

#include <chrono>
#include <cstdint>

using HRESULT = int32_t;
using ULONG = uint32_t;
using HWND = void*;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr DWORD DSBCAPS_STICKYFOCUS = 0x00004000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr DWORD DSBPLAY_LOOPING = 0x00000001;
constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x00000001;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;

constexpr DWORD DSBSTATUS_PLAYING = 0x00000001;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x00000002;
constexpr DWORD DSBSTATUS_LOOPING = 0x00000004;

constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

struct DSBUFFERDESC {
  DWORD dwSize; // sizeof(DSBUFFERDESC)
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
};

// A play cursor position to be told about: the event is set when the cursor reaches Offset.
struct DSBPOSITIONNOTIFY {
  DWORD dwOffset;
  TEvent* hEventNotify;
};

class IDirectSoundNotify {
public:
  // Replaces the buffer's notification positions (none with Count 0); each event must outlive
  // the positions. Every event is also set when the device goes away.
  virtual HRESULT SetNotificationPositions(DWORD Count, const DSBPOSITIONNOTIFY* Positions) = 0;

protected:
  ~IDirectSoundNotify() = default;
};

// A secondary buffer. Its methods may be called from any thread.
class IDirectSoundBuffer {
public:
  virtual ULONG Release() = 0;
  // Play cursor: bytes of the buffer the device has consumed (modulo its size); write cursor:
  // where the device will read next.
  virtual HRESULT GetCurrentPosition(DWORD* PlayCursor, DWORD* WriteCursor) = 0;
  virtual HRESULT GetStatus(DWORD* Status) = 0;
  // Hands out Bytes at Offset as at most two regions (the second one wraps to the start).
  virtual HRESULT Lock(DWORD Offset, DWORD Bytes, void** Ptr1, DWORD* Bytes1, void** Ptr2,
                       DWORD* Bytes2, DWORD Flags) = 0;
  virtual HRESULT Play(DWORD Reserved, DWORD Priority, DWORD Flags) = 0;
  // Moves both cursors to Position (a frame boundary); what was read ahead is dropped.
  virtual HRESULT SetCurrentPosition(DWORD Position) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Unlock(void* Ptr1, DWORD Bytes1, void* Ptr2, DWORD Bytes2) = 0;
  // The buffer's notification interface; it lives as long as the buffer.
  virtual IDirectSoundNotify* Notify() = 0;

protected:
  ~IDirectSoundBuffer() = default;
};

class IDirectSound {
public:
  virtual ULONG Release() = 0;
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* Desc, IDirectSoundBuffer** Buffer,
                                    void* Outer) = 0;
  virtual HRESULT SetCooperativeLevel(HWND Window, DWORD Level) = 0;
  // Beyond DirectSound: the buffers created from BeginGroup to its EndGroup (the files of one
  // drop) are a group of their own, which starts in one mixing period as soon as EndGroup has
  // come and every member is asked to play, or once the first has waited MixerHoldLimit. The
  // calls nest; the group ends with the outermost EndGroup.
  virtual void BeginGroup() = 0;
  virtual void EndGroup() = 0;

protected:
  ~IDirectSound() = default;
};

// Opens the default output (Guid nil) for mixing; DSERR_NODRIVER and *Sound nil without one.
HRESULT DirectSoundCreate(const void* Guid, IDirectSound** Sound, void* Outer);

// The output every buffer is mixed into.
constexpr int MixerRate = 44100;
constexpr int MixerChannels = 2;
// Buffers made outside a group (IDirectSound::BeginGroup) within this time of each other start in
// the same mixing period, once all of them are asked to play and no other can join, or once the
// first has waited MixerHoldLimit.
constexpr std::chrono::milliseconds MixerGroupWindow{250};
constexpr std::chrono::milliseconds MixerHoldLimit{1000};
