/* SPDX-License-Identifier: MIT */
/* libcadenzo: MPEG audio (MPEG-1 Layers I, II, III and the MPEG-2 lower sampling frequencies)
   decoded to PCM from memory, a file or a read callback. No threads, no signals, no devices: a
   stream is used by one thread at a time, and different streams by as many as you like. Every
   call reports by its result; none aborts or throws. */
#ifndef CADENZO_CADENZO_H
#define CADENZO_CADENZO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CADENZO_VERSION_MAJOR 0
#define CADENZO_VERSION_MINOR 1

typedef enum cadenzo_error {
  CADENZO_OK = 0,
  CADENZO_ERROR_ARGUMENT,   /* a null pointer or a value out of range */
  CADENZO_ERROR_MEMORY,     /* memory ran out */
  CADENZO_ERROR_OPEN,       /* the file could not be opened (errno tells why) */
  CADENZO_ERROR_READ,       /* reading the file or the callback failed */
  CADENZO_ERROR_NOT_MPEG,   /* no MPEG audio frame in the stream */
  CADENZO_ERROR_UNSUPPORTED /* the stream cannot do this (seeking back in a callback's stream) */
} cadenzo_error;

/* A message for Error, such as "no MPEG audio frame in the stream"; never null. */
const char* cadenzo_error_text(cadenzo_error Error);

typedef struct cadenzo_stream cadenzo_stream;

/* Reads up to Size bytes into Buffer: returns how many (0 at the end of the stream), or -1 when
   reading failed. */
typedef long long (*cadenzo_read_function)(void* User, void* Buffer, size_t Size);

/* Opening finds the first frame; *Stream is set on CADENZO_OK and null otherwise. */
/* Size bytes at Data, which must stay valid and unchanged until cadenzo_close. */
cadenzo_error cadenzo_open_memory(const void* Data, size_t Size, cadenzo_stream** Stream);
cadenzo_error cadenzo_open_file(const char* Path, cadenzo_stream** Stream);
/* Bytes from Read, called with User, front to back. The stream's length is not known, so its
   duration is usually not either; leading ID3v2 tags are skipped, trailing tags are not looked
   for. */
cadenzo_error cadenzo_open_callback(cadenzo_read_function Read, void* User,
                                    cadenzo_stream** Stream);
/* Frees the stream (closing its file); a null Stream is ignored. */
void cadenzo_close(cadenzo_stream* Stream);

typedef struct cadenzo_info {
  int layer;        /* 1, 2 or 3 */
  int mpeg_version; /* 1, or 2 for the lower sampling frequencies */
  int sample_rate;  /* Hz */
  int channels;     /* of the PCM: 1 or 2 */
  int bit_rate;     /* bits per second of the first frame (0: free format) */
  long long frames; /* sample frames (samples per channel) the stream holds, estimated from
                       its VBR tag or its length; -1 when unknown */
  double duration;  /* seconds, as estimated for frames; -1 when unknown */
} cadenzo_info;

cadenzo_error cadenzo_get_info(const cadenzo_stream* Stream, cadenzo_info* Info);

/* A stream joined from parts of another sampling rate or channel count is read whole, each part
   as decoded (its rate and channels are not converted to the first part's). */
/* Decodes up to Frames sample frames of interleaved PCM (channel 0 first) into Pcm, and sets
   *Read to how many were stored: fewer than Frames only at the end of the stream, 0 after it.
   Damaged frames are skipped or decoded as silence. Float samples are the 16-bit ones divided
   by 32768, in -1..1. */
cadenzo_error cadenzo_read_s16(cadenzo_stream* Stream, int16_t* Pcm, size_t Frames, size_t* Read);
cadenzo_error cadenzo_read_float(cadenzo_stream* Stream, float* Pcm, size_t Frames, size_t* Read);

/* Moves to sample frame Frame (counted from the stream's first sample frame, 0): the next read
   starts with it, and gives what reading from the start would give from there on. Beyond the
   end, the stream is at its end: reads give 0 frames. A stream opened from a read callback goes
   only forward (it decodes up to Frame); for a Frame behind the position it returns
   CADENZO_ERROR_UNSUPPORTED and stays where it is. */
cadenzo_error cadenzo_seek(cadenzo_stream* Stream, long long Frame);
/* The sample frame the next read starts with; after a seek beyond the end, the stream's length
   in sample frames. -1 for a null Stream. */
long long cadenzo_tell(const cadenzo_stream* Stream);

#ifdef __cplusplus
}
#endif

#endif
