// TSynthesisFilter: fast 32-point matrixing into two alternating history buffers, windowing by
// 16-term dot products in double precision (vectorised across the 32 outputs), and rounding to
// 16-bit PCM.
#include "decoder/SynthFilter.h"

#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "decoder/Simd.h"

namespace {

#include "decoder/generated/SynthesisWindow.inc"

// 1 / (2 cos((2k + 1) pi / 2N)) for the butterfly stages, computed once at start-up in extended
// precision and stored as singles; nothing trigonometric runs while decoding.
struct TInvCosTables {
  alignas(16) float InvCos64[16];
  alignas(16) float InvCos32[8];
  alignas(16) float InvCos16[4];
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

#if defined(__x86_64__)

// The butterflies below, four lanes at a time: every lane does the scalar code's operation on
// the same operands, so the results are the same to the bit.
inline __m128 Reverse(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// The 16-point kernel on x[0..15] held as four vectors; u receives the result.
inline void Kernel16(const __m128* x, float* u) {
  const __m128 c32a = _mm_load_ps(InvCos.InvCos32), c32b = _mm_load_ps(InvCos.InvCos32 + 4);
  const __m128 c16 = _mm_load_ps(InvCos.InvCos16);
  const __m128 c8 = _mm_setr_ps(InvCos.InvCos8[0], InvCos.InvCos8[1], 0.0f, 0.0f);
  const __m128 c4 = _mm_set1_ps(InvCos.InvCos4[0]);
  // y[i] = x[i] + x[15 - i], y[8 + i] = (x[i] - x[15 - i]) c32[i]
  __m128 y[4];
  {
    const __m128 a0 = x[0], b0 = Reverse(x[3]), a1 = x[1], b1 = Reverse(x[2]);
    y[0] = _mm_add_ps(a0, b0);
    y[1] = _mm_add_ps(a1, b1);
    y[2] = _mm_mul_ps(_mm_sub_ps(a0, b0), c32a);
    y[3] = _mm_mul_ps(_mm_sub_ps(a1, b1), c32b);
  }
  // In each half: z[i] = y[i] + y[7 - i], z[4 + i] = (y[i] - y[7 - i]) c16[i]
  __m128 z[4];
  for (int h = 0; h < 4; h += 2) {
    const __m128 a = y[h], b = Reverse(y[h + 1]);
    z[h] = _mm_add_ps(a, b);
    z[h + 1] = _mm_mul_ps(_mm_sub_ps(a, b), c16);
  }
  for (int q = 0; q < 4; ++q) {
    // In each block of four: z0 + z3, z1 + z2, (z0 - z3) c8[0], (z1 - z2) c8[1]
    const __m128 r = Reverse(z[q]);
    const __m128 w = _mm_movelh_ps(_mm_add_ps(z[q], r), _mm_mul_ps(_mm_sub_ps(z[q], r), c8));
    // In each pair: w0 + w1, (w0 - w1) c4
    const __m128 a = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 b = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(u + 4 * q, _mm_unpacklo_ps(_mm_add_ps(a, b), _mm_mul_ps(_mm_sub_ps(a, b), c4)));
  }
}

// The two 16-point halves of the matrixing: E from the sums, O from the scaled differences of
// S[i] and S[31 - i].
void Halves(const float* S, float* E, float* O) {
  __m128 Sum[4], Diff[4];
  for (int q = 0; q < 4; ++q) {
    const __m128 a = _mm_loadu_ps(S + 4 * q), b = Reverse(_mm_loadu_ps(S + 28 - 4 * q));
    Sum[q] = _mm_add_ps(a, b);
    Diff[q] = _mm_mul_ps(_mm_sub_ps(a, b), _mm_load_ps(InvCos.InvCos64 + 4 * q));
  }
  Kernel16(Sum, E);
  Kernel16(Diff, O);
}

#else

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

void Halves(const float* S, float* E, float* O) {
  float x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = S[i] + S[31 - i];
  Kernel16(x, E);
  for (int i = 0; i < 16; ++i)
    x[i] = (S[i] - S[31 - i]) * InvCos.InvCos64[i];
  Kernel16(x, O);
}

#endif

// V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k], i = 0..63, with 80 multiplications;
// V[0..31] goes to Low, V[32..63] to High.
void Matrix(const float* S, float* Low, float* High) {
  float E[16], O[16];
  Halves(S, E, O);

  float* V = Low;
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
  float* W = High - 32; // W[i] is V[i] for i = 32..63
  W[32] = -E[1];
  W[33] = -(O[1] + O[9] + O[13] + O[14] + O[15]);
  W[34] = -(E[9] + E[13] + E[14] + E[15]);
  W[35] = -(O[5] + O[6] + O[7] + O[9] + O[13] + O[14] + O[15]);
  W[36] = -(E[5] + E[6] + E[7]);
  W[37] = -(O[5] + O[6] + O[7] + O[10] + O[11] + O[13] + O[14] + O[15]);
  W[38] = -(E[10] + E[11] + E[13] + E[14] + E[15]);
  W[39] = -(O[2] + O[3] + O[10] + O[11] + O[13] + O[14] + O[15]);
  W[40] = -(E[2] + E[3]);
  W[41] = -(O[2] + O[3] + O[10] + O[11] + O[12] + O[14] + O[15]);
  W[42] = -(E[10] + E[11] + E[12] + E[14] + E[15]);
  W[43] = -(O[4] + O[6] + O[7] + O[10] + O[11] + O[12] + O[14] + O[15]);
  W[44] = -(E[4] + E[6] + E[7]);
  W[45] = -(O[4] + O[6] + O[7] + O[8] + O[12] + O[14] + O[15]);
  W[46] = -(E[8] + E[12] + E[14] + E[15]);
  W[47] = -(O[0] + O[8] + O[12] + O[14] + O[15]);
  W[48] = -E[0];
  // The rest follows from the symmetries of the cosine matrix.
  for (int m = 0; m < 15; ++m) {
    V[17 + m] = -V[15 - m];
    W[49 + m] = W[47 - m];
  }
}

// The window transposed and widened: [m][j] = D[32m + j] as a double (exact), so that one
// step of the windowing multiplies 32 neighbouring history values by 32 neighbouring entries.
struct TWideWindow {
  alignas(32) double D[16][32];
  TWideWindow() {
    for (int m = 0; m < 16; ++m)
      for (int j = 0; j < 32; ++j)
        D[m][j] = SynthesisWindow[j][m];
  }
};

const TWideWindow Wide;

// Sums[j] = sum over m = 0..15, in that order, of History[(Pos - m) & 15][j] * D[32m + j], in
// double; then Pcm[j] = PCMSample(Sums[j] * Scale). A single times a single is exact in double,
// so multiply-then-add and a fused multiply-add give the same sums; the vector paths below
// differ from the scalar one only in doing 2 or 4 outputs at a time.
[[maybe_unused]] void WindowScalar(const float (*History)[32], int Pos, double Scale,
                                   int16_t* Pcm) {
  double Sums[32] = {};
  for (int m = 0; m < 16; ++m) {
    const float* Row = History[(Pos - m) & 15];
    for (int j = 0; j < 32; ++j)
      Sums[j] += double{Row[j]} * Wide.D[m][j];
  }
  for (int j = 0; j < 32; ++j)
    Pcm[j] = TSynthesisFilter::PCMSample(Sums[j] * Scale);
}

#if defined(__x86_64__)

// Four scaled sums as PCM: to single, NaN to 0, clamped, rounded half to even (the default
// rounding mode), then narrowed with saturation (already in range).
inline __m128i RoundToPCM(__m128 Value) {
  Value = _mm_and_ps(Value, _mm_cmpord_ps(Value, Value));
  Value = _mm_min_ps(Value, _mm_set1_ps(32767.0f));
  Value = _mm_max_ps(Value, _mm_set1_ps(-32768.0f));
  return _mm_cvtps_epi32(Value);
}

void WindowSSE2(const float (*History)[32], int Pos, double Scale, int16_t* Pcm) {
  const __m128d S = _mm_set1_pd(Scale);
  for (int Half = 0; Half < 32; Half += 16) {
    __m128d Acc[8];
    for (auto& A : Acc)
      A = _mm_setzero_pd();
    for (int m = 0; m < 16; ++m) {
      const float* Row = History[(Pos - m) & 15] + Half;
      const double* D = Wide.D[m] + Half;
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        const __m128 Four = _mm_load_ps(Row + 4 * q);
        const __m128d Lo = _mm_cvtps_pd(Four);
        const __m128d Hi = _mm_cvtps_pd(_mm_movehl_ps(Four, Four));
        Acc[2 * q] = _mm_add_pd(Acc[2 * q], _mm_mul_pd(Lo, _mm_load_pd(D + 4 * q)));
        Acc[2 * q + 1] = _mm_add_pd(Acc[2 * q + 1], _mm_mul_pd(Hi, _mm_load_pd(D + 4 * q + 2)));
      }
    }
    for (int q = 0; q < 4; q += 2) {
      const __m128 A = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(Acc[2 * q], S)),
                                     _mm_cvtpd_ps(_mm_mul_pd(Acc[2 * q + 1], S)));
      const __m128 B = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(Acc[2 * q + 2], S)),
                                     _mm_cvtpd_ps(_mm_mul_pd(Acc[2 * q + 3], S)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Pcm + Half + 4 * q),
                       _mm_packs_epi32(RoundToPCM(A), RoundToPCM(B)));
    }
  }
}

__attribute__((target("avx2,fma"))) void WindowAVX2(const float (*History)[32], int Pos,
                                                    double Scale, int16_t* Pcm) {
  __m256d Acc[8];
  for (auto& A : Acc)
    A = _mm256_setzero_pd();
  // The eight accumulators stay in registers through the 16 steps.
  for (int m = 0; m < 16; ++m) {
    const float* Row = History[(Pos - m) & 15];
    const double* D = Wide.D[m];
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q)
      Acc[q] = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_load_ps(Row + 4 * q)), _mm256_load_pd(D + 4 * q),
                               Acc[q]);
  }
  const __m256d S = _mm256_set1_pd(Scale);
  for (int q = 0; q < 8; q += 2) {
    const __m128i A = RoundToPCM(_mm256_cvtpd_ps(_mm256_mul_pd(Acc[q], S)));
    const __m128i B = RoundToPCM(_mm256_cvtpd_ps(_mm256_mul_pd(Acc[q + 1], S)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Pcm + 4 * q), _mm_packs_epi32(A, B));
  }
}

#endif

using TWindowing = void (*)(const float (*)[32], int, double, int16_t*);

TWindowing ChooseWindowing() {
#if defined(__x86_64__)
  return SimdLevel() == TSimd::Avx2Fma ? WindowAVX2 : WindowSSE2;
#else
  return WindowScalar;
#endif
}

const TWindowing Windowing = ChooseWindowing();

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
  float(*Other)[32] = FActiveBuffer == FBufferA ? FBufferB : FBufferA;
  Matrix(FSamples, FActiveBuffer[FWritePos], Other[FWritePos]);

  alignas(16) int16_t Pcm[32];
  Windowing(FActiveBuffer, FWritePos, FScale, Pcm);
  Sink.AppendSamples(FChannel, Pcm, 32);

  FWritePos = (FWritePos + 1) & 15;
  FActiveBuffer = Other;
  std::memset(FSamples, 0, sizeof FSamples);
}
