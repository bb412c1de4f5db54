// SPDX-License-Identifier: MIT
// Fuzz target: libcadenzo's C interface over the input's stream, from memory or a read callback
// in the input's chunks, gapless or not, driven by reads and seeks of the input's choosing. No
// call may crash or leak; a read gives at most what it asks and advances the position by what it
// gave, a short read is the end, and a seek lands where it was asked (or at the end).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "include/cadenzo/cadenzo.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

struct TFeed {
  const uint8_t* Data;
  size_t Size, At = 0, Step;
};

long long ReadFeed(void* User, void* Buffer, size_t Size) {
  TFeed& F = *static_cast<TFeed*>(User);
  const size_t n = std::min({Size, F.Step, F.Size - F.At});
  std::memcpy(Buffer, F.Data + F.At, n);
  F.At += n;
  return static_cast<long long>(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TFuzzInput In(Data, Size);
  const uint8_t Flags = In.Byte();
  const int Operations = In.Range(1, 12);
  uint8_t Choices[12][3];
  for (auto& C : Choices)
    for (uint8_t& B : C)
      B = In.Byte();
  size_t StreamSize = 0;
  const uint8_t* Stream = In.Rest(StreamSize);

  TFeed Feed{Stream, StreamSize, 0, size_t{1} + (Flags >> 4) * 97u};
  cadenzo_stream* S = nullptr;
  const bool Callback = (Flags & 1) != 0;
  const cadenzo_error Opened = Callback ? cadenzo_open_callback(ReadFeed, &Feed, &S)
                                        : cadenzo_open_memory(Stream, StreamSize, &S);
  FUZZ_REQUIRE((Opened == CADENZO_OK) == (S != nullptr), "a stream without success or none");
  if (!S) return 0;
  if ((Flags & 2) != 0) FUZZ_REQUIRE(cadenzo_set_gapless(S, 0) == CADENZO_OK, "set_gapless");
  cadenzo_info Info;
  FUZZ_REQUIRE(cadenzo_get_info(S, &Info) == CADENZO_OK, "get_info");
  FUZZ_REQUIRE(Info.channels == 1 || Info.channels == 2, "channels");
  FUZZ_REQUIRE(Info.sample_rate >= 8000 && Info.sample_rate <= 48000, "sample rate");

  std::vector<int16_t> Pcm(2 * 4096);
  std::vector<float> Float(2 * 4096);
  bool Ended = false;
  for (int Op = 0; Op < Operations; ++Op) {
    const uint8_t* C = Choices[Op];
    const long long Before = cadenzo_tell(S);
    FUZZ_REQUIRE(Before >= 0, "a position before the start");
    if ((C[0] & 3) == 3) {
      // A seek: forward or back, near or far.
      const long long To = (C[0] & 4) != 0 ? static_cast<long long>(C[1] << 8 | C[2]) * 37
                                           : Before + (C[1] << 8 | C[2]) - 1000;
      const cadenzo_error E = cadenzo_seek(S, To);
      if (To < 0) {
        FUZZ_REQUIRE(E == CADENZO_ERROR_ARGUMENT, "a seek before the start");
        continue;
      }
      if (E == CADENZO_ERROR_UNSUPPORTED) {
        FUZZ_REQUIRE(Callback && To < Before, "a seek refused");
        FUZZ_REQUIRE(cadenzo_tell(S) == Before, "a refused seek moved");
        continue;
      }
      FUZZ_REQUIRE(E == CADENZO_OK, "a seek failed");
      const long long At = cadenzo_tell(S);
      FUZZ_REQUIRE(At <= To, "a seek went beyond the frame asked");
      Ended = At < To;
      continue;
    }
    const size_t Ask = static_cast<size_t>(C[1] << 4 | (C[2] & 15)) % 4097;
    size_t Got = 99999;
    const cadenzo_error E = (C[0] & 1) != 0 ? cadenzo_read_float(S, Float.data(), Ask, &Got)
                                            : cadenzo_read_s16(S, Pcm.data(), Ask, &Got);
    FUZZ_REQUIRE(E == CADENZO_OK, "a read failed");
    FUZZ_REQUIRE(Got <= Ask, "a read gave more than asked");
    FUZZ_REQUIRE(cadenzo_tell(S) == Before + static_cast<long long>(Got), "the position");
    if (Ended) FUZZ_REQUIRE(Got == 0, "a read after the end gave samples");
    if ((C[0] & 1) != 0)
      for (size_t i = 0; i < Got * static_cast<size_t>(Info.channels); ++i)
        FUZZ_REQUIRE(Float[i] >= -1.0f && Float[i] < 1.0f, "a float sample out of range");
    Ended = Got < Ask;
  }
  FUZZ_REQUIRE(cadenzo_concealed_frames(S) >= 0, "the count of concealed frames");
  cadenzo_close(S);
  return 0;
}
