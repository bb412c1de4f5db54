// TSynthesisFilter: fast 32-point matrixing into two alternating history buffers, windowing by
// 16-term dot products in double precision, and rounding to 16-bit PCM.
#include "decoder/SynthFilter.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace {

#include "decoder/generated/SynthesisWindow.inc"

// 1 / (2 cos((2k + 1) pi / 2N)) for the butterfly stages, computed once at start-up in extended
// precision and stored as singles; nothing trigonometric runs while decoding.
struct TInvCosTables {
  float InvCos64[16];
  float InvCos32[8];
  float InvCos16[4];
  float InvCos8[2];
  float InvCos4[1];

  TInvCosTables() {
    Fill(InvCos64, 16);
    Fill(InvCos32, 8);
    Fill(InvCos16, 4);
    Fill(InvCos8, 2);
    Fill(InvCos4, 1);
  }
  static void Fill(float* Table, int Count) {
    const long double Pi = std::numbers::pi_v<long double>;
    for (int k = 0; k < Count; ++k) {
      const long double Angle = (2 * k + 1) * Pi / (4 * Count);
      Table[k] = static_cast<float>(1.0L / (std::cos(Angle) * 2.0L));
    }
  }
};

const TInvCosTables InvCos;

// The 16-point kernel: four butterfly stages, sums in the lower and scaled differences in the
// upper half of each block. x is overwritten.
void Kernel16(float* x, float* u) {
  float y[16], z[16];
  for (int i = 0; i < 8; ++i) {
    y[i] = x[i] + x[15 - i];
    y[8 + i] = (x[i] - x[15 - i]) * InvCos.InvCos32[i];
  }
  for (int h = 0; h < 16; h += 8)
    for (int i = 0; i < 4; ++i) {
      z[h + i] = y[h + i] + y[h + 7 - i];
      z[h + 4 + i] = (y[h + i] - y[h + 7 - i]) * InvCos.InvCos16[i];
    }
  for (int q = 0; q < 16; q += 4)
    for (int i = 0; i < 2; ++i) {
      x[q + i] = z[q + i] + z[q + 3 - i];
      x[q + 2 + i] = (z[q + i] - z[q + 3 - i]) * InvCos.InvCos8[i];
    }
  for (int g = 0; g < 16; g += 2) {
    u[g] = x[g] + x[g + 1];
    u[g + 1] = (x[g] - x[g + 1]) * InvCos.InvCos4[0];
  }
}

// V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k], i = 0..63, with 80 multiplications.
void Matrix(const float* S, float* V) {
  float x[16], E[16], O[16];
  for (int i = 0; i < 16; ++i)
    x[i] = S[i] + S[31 - i];
  Kernel16(x, E);
  for (int i = 0; i < 16; ++i)
    x[i] = (S[i] - S[31 - i]) * InvCos.InvCos64[i];
  Kernel16(x, O);

  V[0] = E[1];
  V[1] = O[1] + O[9] + O[13] + O[15];
  V[2] = E[9] + E[13] + E[15];
  V[3] = O[5] + O[7] + O[9] + O[13] + O[15];
  V[4] = E[5] + E[7];
  V[5] = O[5] + O[7] + O[11] + O[13] + O[15];
  V[6] = E[11] + E[13] + E[15];
  V[7] = O[3] + O[11] + O[13] + O[15];
  V[8] = E[3];
  V[9] = O[3] + O[11] + O[15];
  V[10] = E[11] + E[15];
  V[11] = O[7] + O[11] + O[15];
  V[12] = E[7];
  V[13] = O[7] + O[15];
  V[14] = E[15];
  V[15] = O[15];
  V[16] = 0.0f;
  V[32] = -E[1];
  V[33] = -(O[1] + O[9] + O[13] + O[14] + O[15]);
  V[34] = -(E[9] + E[13] + E[14] + E[15]);
  V[35] = -(O[5] + O[6] + O[7] + O[9] + O[13] + O[14] + O[15]);
  V[36] = -(E[5] + E[6] + E[7]);
  V[37] = -(O[5] + O[6] + O[7] + O[10] + O[11] + O[13] + O[14] + O[15]);
  V[38] = -(E[10] + E[11] + E[13] + E[14] + E[15]);
  V[39] = -(O[2] + O[3] + O[10] + O[11] + O[13] + O[14] + O[15]);
  V[40] = -(E[2] + E[3]);
  V[41] = -(O[2] + O[3] + O[10] + O[11] + O[12] + O[14] + O[15]);
  V[42] = -(E[10] + E[11] + E[12] + E[14] + E[15]);
  V[43] = -(O[4] + O[6] + O[7] + O[10] + O[11] + O[12] + O[14] + O[15]);
  V[44] = -(E[4] + E[6] + E[7]);
  V[45] = -(O[4] + O[6] + O[7] + O[8] + O[12] + O[14] + O[15]);
  V[46] = -(E[8] + E[12] + E[14] + E[15]);
  V[47] = -(O[0] + O[8] + O[12] + O[14] + O[15]);
  V[48] = -E[0];
  // The rest follows from the symmetries of the cosine matrix.
  for (int m = 0; m < 15; ++m) {
    V[17 + m] = -V[15 - m];
    V[49 + m] = V[47 - m];
  }
}

// Row j of the window against row j of the active buffer, read from column Pos backwards;
// one instance per write position keeps index arithmetic out of the dot products.
template <int Pos> void Window(const float* Active, double* Sums) {
  for (int j = 0; j < 32; ++j) {
    const float* Row = Active + 16 * j;
    const float* D = SynthesisWindow[j];
    double Sum = 0.0;
    for (int m = 0; m < 16; ++m)
      Sum += double{Row[(Pos - m) & 15]} * D[m];
    Sums[j] = Sum;
  }
}

using TWindowFunction = void (*)(const float*, double*);

template <int... Pos>
constexpr std::array<TWindowFunction, 16> MakeVariants(std::integer_sequence<int, Pos...>) {
  return {Window<Pos>...};
}

constexpr auto Windowing = MakeVariants(std::make_integer_sequence<int, 16>());

} // namespace

TSynthesisFilter::TSynthesisFilter(int Channel, float Scale) {
  Reset();
  FChannel = Channel;
  FScale = Scale;
}

void TSynthesisFilter::Reset() {
  std::memset(FBufferA, 0, sizeof FBufferA);
  std::memset(FBufferB, 0, sizeof FBufferB);
  std::memset(FSamples, 0, sizeof FSamples);
  FActiveBuffer = FBufferA;
  FWritePos = 15;
}

void TSynthesisFilter::CalculatePCMSamples(TOBuffer& Sink) {
  float V[64];
  Matrix(FSamples, V);
  float* Other = FActiveBuffer == FBufferA ? FBufferB : FBufferA;
  for (int j = 0; j < 32; ++j) {
    FActiveBuffer[16 * j + FWritePos] = V[j];
    Other[16 * j + FWritePos] = V[32 + j];
  }

  double Sums[32];
  Windowing[FWritePos](FActiveBuffer, Sums);
  for (int j = 0; j < 32; ++j)
    Sink.AppendSample(FChannel, PCMSample(Sums[j] * FScale));

  FWritePos = (FWritePos + 1) & 15;
  FActiveBuffer = Other;
  std::memset(FSamples, 0, sizeof FSamples);
}
