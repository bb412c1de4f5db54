// SPDX-License-Identifier: MIT
// The wave output device: buffers queued to the default device and played in order at the
// device's pace; the caller polls for their return, or waits for an event the device signals
// whenever it returns one.
#pragma once

#include "platform/audio/WaveFormat.h"

#include <cstdint>

using MMRESULT = uint32_t;
struct TWaveDevice;
using HWAVEOUT = TWaveDevice*;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6; // no device, or the device has gone away
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr DWORD CALLBACK_NULL = 0;
constexpr DWORD CALLBACK_EVENT = 0x00050000; // Callback is a TEvent*, set on every return

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  uintptr_t dwUser; // the caller's own word; the device never touches it
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};

UINT waveOutGetNumDevs();
// Opens the default device (WAVE_MAPPER or 0) for a 16-bit PCM format; CALLBACK_NULL, or
// CALLBACK_EVENT with the event as Callback, which must outlive the open device.
MMRESULT waveOutOpen(HWAVEOUT* Device, UINT DeviceID, const WAVEFORMATEX* Format,
                     uintptr_t Callback, uintptr_t Instance, DWORD Flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT Device, WAVEHDR* Header, UINT Size);
// Queues a prepared buffer; buffers play one after the other in the order written.
MMRESULT waveOutWrite(HWAVEOUT Device, WAVEHDR* Header, UINT Size);
// WAVERR_STILLPLAYING while the device holds the buffer; MMSYSERR_NODRIVER once it has gone away.
MMRESULT waveOutUnprepareHeader(HWAVEOUT Device, WAVEHDR* Header, UINT Size);
// Stops output and returns every queued buffer at once (marked done); a device that went away
// is tried again by the next write.
MMRESULT waveOutReset(HWAVEOUT Device);
// WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveOutClose(HWAVEOUT Device);
