/* SPDX-License-Identifier: MIT */
/* A program on the installed libcadenzo: decodes the MPEG audio file named by its argument to raw
   16-bit PCM on standard output, and describes the stream on standard error. */
#include <cadenzo/cadenzo.h>
#include <stdio.h>

int main(int argc, char** argv) {
  cadenzo_stream* stream;
  cadenzo_info info;
  int16_t pcm[4096 * 2];
  size_t read;
  cadenzo_error error;
  if (argc != 2) {
    fprintf(stderr, "usage: decode FILE\n");
    return 2;
  }
  error = cadenzo_open_file(argv[1], &stream);
  if (error != CADENZO_OK) {
    fprintf(stderr, "decode: %s: %s\n", argv[1], cadenzo_error_text(error));
    return 1;
  }
  cadenzo_get_info(stream, &info);
  fprintf(stderr, "layer %d, %d Hz, %d channel(s)\n", info.layer, info.sample_rate, info.channels);
  do {
    error = cadenzo_read_s16(stream, pcm, 4096, &read);
    fwrite(pcm, sizeof pcm[0] * (size_t)info.channels, read, stdout);
  } while (error == CADENZO_OK && read == 4096);
  cadenzo_close(stream);
  if (error != CADENZO_OK) fprintf(stderr, "decode: %s\n", cadenzo_error_text(error));
  return error == CADENZO_OK ? 0 : 1;
}
