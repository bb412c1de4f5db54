/* SPDX-License-Identifier: MIT */
/* libcadenzo: MPEG audio (MPEG-1 Layers I, II, III, the MPEG-2 lower sampling frequencies and
   MPEG-2.5 Layer III) decoded to PCM from memory, a file or a read callback. No threads, no
   signals, no devices: a stream is used by one thread at a time, and different streams by as
   many as you like. Every call reports by its result; none aborts or throws.

   Gapless: the encoder's delay and padding that a LAME/Info tag gives are cut off by default, so
   that sample frame 0 is the music's first; frame counts, seeking and positions count the music
   alone. cadenzo_set_gapless(Stream, 0) keeps every decoded sample.
   One format: a stream joined from parts of another sampling rate, channel count or MPEG
   version (files concatenated) is read whole in its first part's format, as cadenzo_get_info
   gives it: the later parts are resampled, single channels doubled and stereo averaged. */
#ifndef CADENZO_CADENZO_H
#define CADENZO_CADENZO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CADENZO_VERSION_MAJOR 0
#define CADENZO_VERSION_MINOR 2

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

/* Opening finds the first frame (confirmed by the one after it) and, but for a callback's
   stream, counts the frames by their headers; *Stream is set on CADENZO_OK and null otherwise. */
/* Size bytes at Data, which must stay valid and unchanged until cadenzo_close. */
cadenzo_error cadenzo_open_memory(const void* Data, size_t Size, cadenzo_stream** Stream);
cadenzo_error cadenzo_open_file(const char* Path, cadenzo_stream** Stream);
/* Bytes from Read, called with User, front to back. The stream's length is not known, so its
   duration is not either; leading ID3v2 tags are skipped, trailing tags are not looked for. */
cadenzo_error cadenzo_open_callback(cadenzo_read_function Read, void* User,
                                    cadenzo_stream** Stream);
/* Frees the stream (closing its file); a null Stream is ignored. */
void cadenzo_close(cadenzo_stream* Stream);

/* cadenzo_info's mpeg_version of an MPEG-2.5 stream (11.025, 12 and 8 kHz). */
#define CADENZO_MPEG_2_5 25

/* The stream's format is its first frame's. */
typedef struct cadenzo_info {
  int layer;        /* 1, 2 or 3 */
  int mpeg_version; /* 1; 2 for MPEG-2's lower sampling frequencies; CADENZO_MPEG_2_5 (25) for
                       MPEG-2.5. A test for 1 tells MPEG-1 from the others. */
  int sample_rate;  /* Hz */
  int channels;     /* of the PCM: 1 or 2 */
  int bit_rate;     /* bits per second of the first frame (0: free format) */
  long long frames; /* sample frames (samples per channel) that reading gives: exact when the
                       stream is of one format and its frames are counted (a VBR tag, or the
                       count made when a file or memory is opened), the music's when the
                       encoder's delay and padding are cut; estimated for a stream joined from
                       parts of other formats; -1 when unknown (a callback's stream, whose size
                       is not known) */
  double duration;  /* seconds: frames / sample_rate; -1 when unknown */
} cadenzo_info;

cadenzo_error cadenzo_get_info(const cadenzo_stream* Stream, cadenzo_info* Info);

/* Decodes up to Frames sample frames of interleaved PCM (channel 0 first) into Pcm, and sets
   *Read to how many were stored: fewer than Frames only at the end of the stream, 0 after it.
   Frames of the channels and rate that cadenzo_get_info gives, whatever part they come from.
   Damaged frames are skipped or muted (see cadenzo_concealed_frames). Float samples are the 16-bit
   ones divided by 32768, in -1..1. */
cadenzo_error cadenzo_read_s16(cadenzo_stream* Stream, int16_t* Pcm, size_t Frames, size_t* Read);
cadenzo_error cadenzo_read_float(cadenzo_stream* Stream, float* Pcm, size_t Frames, size_t* Read);

/* Moves to sample frame Frame (counted from the stream's first sample frame, 0, the music's first
   when the encoder's delay is cut): the next read starts with it, and gives what reading from
   the start would give from there on. (In a stream joined from parts of other formats, Frame
   counts the samples of a later part at that part's own rate: a seek beyond the first part
   lands elsewhere than that sample frame of a read from the start, and the positions after it
   are not exact.) Beyond the
   end, the stream is at its end: reads give 0 frames. A stream opened from a read callback goes
   only forward (it decodes up to Frame); for a Frame behind the position it returns
   CADENZO_ERROR_UNSUPPORTED and stays where it is. */
cadenzo_error cadenzo_seek(cadenzo_stream* Stream, long long Frame);
/* The sample frame the next read starts with; after a seek beyond the end, the stream's length
   in sample frames. -1 for a null Stream. */
long long cadenzo_tell(const cadenzo_stream* Stream);

/* Whether the encoder's delay and padding of a LAME/Info tag are cut off (Gapless not 0, the
   default) or every decoded sample is kept (0); frames and duration of cadenzo_get_info follow.
   Before the first read or seek only: afterwards it returns CADENZO_ERROR_UNSUPPORTED and
   nothing changes. A stream without such a tag has nothing to cut. (Since 0.2.) */
cadenzo_error cadenzo_set_gapless(cadenzo_stream* Stream, int Gapless);

/* Frames whose damaged data (cut short, or decoding past its bounds) was muted rather than
   output, since the stream was opened or last sought (a seek decodes a few frames before the one
   it lands on, and those count too); -1 for a null Stream. (Since 0.2.) */
long long cadenzo_concealed_frames(const cadenzo_stream* Stream);

#ifdef __cplusplus
}
#endif

#endif
