/* SPDX-License-Identifier: MIT */
/* A program on the installed libcadenzo: decodes the MPEG audio file named by its argument to raw
   16-bit PCM on standard output (the music alone, or every sample with --no-gapless), and
   describes the stream and its damaged frames on standard error. */
#include <cadenzo/cadenzo.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  cadenzo_stream* stream;
  cadenzo_info info;
  int16_t pcm[4096 * 2];
  size_t read;
  cadenzo_error error;
  const int gapless = !(argc == 3 && strcmp(argv[1], "--no-gapless") == 0);
  const char* path = argv[argc - 1];
  if (argc != 2 && gapless) {
    fprintf(stderr, "usage: decode [--no-gapless] FILE\n");
    return 2;
  }
  error = cadenzo_open_file(path, &stream);
  if (error != CADENZO_OK) {
    fprintf(stderr, "decode: %s: %s\n", path, cadenzo_error_text(error));
    return 1;
  }
  cadenzo_set_gapless(stream, gapless);
  cadenzo_get_info(stream, &info);
  fprintf(stderr, "layer %d, MPEG-%s, %d Hz, %d channel(s), %lld sample frames\n", info.layer,
          info.mpeg_version == 1 ? "1" : info.mpeg_version == 2 ? "2" : "2.5", info.sample_rate,
          info.channels, info.frames);
  do {
    error = cadenzo_read_s16(stream, pcm, 4096, &read);
    fwrite(pcm, sizeof pcm[0] * (size_t)info.channels, read, stdout);
  } while (error == CADENZO_OK && read == 4096);
  fprintf(stderr, "%lld damaged frames muted\n", cadenzo_concealed_frames(stream));
  cadenzo_close(stream);
  if (error != CADENZO_OK) fprintf(stderr, "decode: %s\n", cadenzo_error_text(error));
  return error == CADENZO_OK ? 0 : 1;
}
