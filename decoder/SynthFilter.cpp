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
  alignas(32) float InvCos64[16];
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
[[gnu::always_inline]] inline __m128 Reverse(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// The 16-point kernel on x[0..15] held as four vectors; u receives the result.
[[gnu::always_inline]] inline void Kernel16(const __m128* x, float* u) {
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
[[gnu::always_inline]] inline void Halves(const float* S, float* E, float* O) {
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
[[gnu::always_inline]] inline void Matrix(const float* S, float* Low, float* High) {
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

#if defined(__x86_64__)

// The matrixing's last stage with eight outputs per vector. Output lane k of a group is the sum,
// left to right, of the E or O entries in column 0, 1, ... of row k; short rows start with
// zeros (0 + x is x, up to the sign of a zero, which no PCM sample can show), so every lane
// adds the same entries in the same order as the scalar code.
struct TColumn {
  int Lane[8]; // entry 0..15, or -1 for zero
};

template <const TColumn& C> constexpr int BlendMask(bool High) {
  int Mask = 0;
  for (int k = 0; k < 8; ++k)
    if (High ? C.Lane[k] >= 8 : C.Lane[k] < 0) Mask |= 1 << k;
  return Mask;
}

// Column C gathered from the 16 entries in Lo (0..7) and Hi (8..15).
template <const TColumn& C>
[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) __m256 Gather(__m256 Lo,
                                                                                __m256 Hi) {
  constexpr int FromHi = BlendMask<C>(true), Zero = BlendMask<C>(false);
  constexpr int Used = 0xFF & ~Zero;
  const __m256i Index =
      _mm256_setr_epi32(C.Lane[0] & 7, C.Lane[1] & 7, C.Lane[2] & 7, C.Lane[3] & 7, C.Lane[4] & 7,
                        C.Lane[5] & 7, C.Lane[6] & 7, C.Lane[7] & 7);
  __m256 R;
  if constexpr ((FromHi & Used) == Used)
    R = _mm256_permutevar8x32_ps(Hi, Index);
  else if constexpr ((FromHi & Used) == 0)
    R = _mm256_permutevar8x32_ps(Lo, Index);
  else
    R = _mm256_blend_ps(_mm256_permutevar8x32_ps(Lo, Index), _mm256_permutevar8x32_ps(Hi, Index),
                        FromHi);
  if constexpr (Zero != 0) R = _mm256_blend_ps(R, _mm256_setzero_ps(), Zero);
  return R;
}

template <const TColumn& First, const TColumn&... Rest>
[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) __m256 SumColumns(__m256 Lo,
                                                                                    __m256 Hi) {
  __m256 Acc = Gather<First>(Lo, Hi);
  ((Acc = _mm256_add_ps(Acc, Gather<Rest>(Lo, Hi))), ...);
  return Acc;
}

// V0, V2, .., V14 from E.
constexpr TColumn VE0{{-1, 9, -1, 11, -1, -1, -1, -1}};
constexpr TColumn VE1{{-1, 13, 5, 13, -1, 11, -1, -1}};
constexpr TColumn VE2{{1, 15, 7, 15, 3, 15, 7, 15}};
// V1, V3, .., V15 from O.
constexpr TColumn VO0{{-1, 5, 5, -1, -1, -1, -1, -1}};
constexpr TColumn VO1{{1, 7, 7, 3, -1, -1, -1, -1}};
constexpr TColumn VO2{{9, 9, 11, 11, 3, 7, -1, -1}};
constexpr TColumn VO3{{13, 13, 13, 13, 11, 11, 7, -1}};
constexpr TColumn VO4{{15, 15, 15, 15, 15, 15, 15, 15}};
// -V32, -V34, .., -V46 from E.
constexpr TColumn WE0{{-1, -1, -1, 10, -1, 10, -1, -1}};
constexpr TColumn WE1{{-1, 9, -1, 11, -1, 11, -1, 8}};
constexpr TColumn WE2{{-1, 13, 5, 13, -1, 12, 4, 12}};
constexpr TColumn WE3{{-1, 14, 6, 14, 2, 14, 6, 14}};
constexpr TColumn WE4{{1, 15, 7, 15, 3, 15, 7, 15}};
// -V33, -V35, .., -V47 from O.
constexpr TColumn WO0{{-1, -1, 5, -1, -1, 4, -1, -1}};
constexpr TColumn WO1{{-1, 5, 6, 2, 2, 6, 4, -1}};
constexpr TColumn WO2{{-1, 6, 7, 3, 3, 7, 6, -1}};
constexpr TColumn WO3{{1, 7, 10, 10, 10, 10, 7, 0}};
constexpr TColumn WO4{{9, 9, 11, 11, 11, 11, 8, 8}};
constexpr TColumn WO5{{13, 13, 13, 13, 12, 12, 12, 12}};
constexpr TColumn WO6{{14, 14, 14, 14, 14, 14, 14, 14}};
constexpr TColumn WO7{{15, 15, 15, 15, 15, 15, 15, 15}};

// The two 16-point kernels side by side, E's in the lower and O's in the upper half of each
// vector: the same per-element operations as Kernel16, eight lanes at a time.
[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) __m256 Reverse4(__m256 v) {
  return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) void
HalvesAVX2(const float* S, __m256& Elo, __m256& Ehi, __m256& Olo, __m256& Ohi) {
  const __m256i Reverse8 = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  __m256 x[4]; // x[q] = [E input 4q..4q+3 | O input 4q..4q+3]
  for (int h = 0; h < 2; ++h) {
    const __m256 a = _mm256_loadu_ps(S + 8 * h),
                 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(S + 24 - 8 * h), Reverse8);
    const __m256 Sum = _mm256_add_ps(a, b);
    const __m256 Diff = _mm256_mul_ps(_mm256_sub_ps(a, b), _mm256_load_ps(InvCos.InvCos64 + 8 * h));
    x[2 * h] = _mm256_permute2f128_ps(Sum, Diff, 0x20);
    x[2 * h + 1] = _mm256_permute2f128_ps(Sum, Diff, 0x31);
  }
  const __m256 c32a = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(InvCos.InvCos32));
  const __m256 c32b = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(InvCos.InvCos32 + 4));
  const __m256 c16 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(InvCos.InvCos16));
  const __m256 c8 = _mm256_setr_ps(InvCos.InvCos8[0], InvCos.InvCos8[1], 0.0f, 0.0f,
                                   InvCos.InvCos8[0], InvCos.InvCos8[1], 0.0f, 0.0f);
  const __m256 c4 = _mm256_set1_ps(InvCos.InvCos4[0]);
  __m256 y[4];
  {
    const __m256 a0 = x[0], b0 = Reverse4(x[3]), a1 = x[1], b1 = Reverse4(x[2]);
    y[0] = _mm256_add_ps(a0, b0);
    y[1] = _mm256_add_ps(a1, b1);
    y[2] = _mm256_mul_ps(_mm256_sub_ps(a0, b0), c32a);
    y[3] = _mm256_mul_ps(_mm256_sub_ps(a1, b1), c32b);
  }
  __m256 z[4];
  for (int h = 0; h < 4; h += 2) {
    const __m256 a = y[h], b = Reverse4(y[h + 1]);
    z[h] = _mm256_add_ps(a, b);
    z[h + 1] = _mm256_mul_ps(_mm256_sub_ps(a, b), c16);
  }
  __m256 u[4];
  for (int q = 0; q < 4; ++q) {
    const __m256 r = Reverse4(z[q]);
    const __m256 Sums = _mm256_add_ps(z[q], r), Diffs = _mm256_mul_ps(_mm256_sub_ps(z[q], r), c8);
    const __m256 w = _mm256_shuffle_ps(Sums, Diffs, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 a = _mm256_shuffle_ps(w, w, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 b = _mm256_shuffle_ps(w, w, _MM_SHUFFLE(3, 1, 3, 1));
    u[q] = _mm256_unpacklo_ps(_mm256_add_ps(a, b), _mm256_mul_ps(_mm256_sub_ps(a, b), c4));
  }
  Elo = _mm256_permute2f128_ps(u[0], u[1], 0x20);
  Olo = _mm256_permute2f128_ps(u[0], u[1], 0x31);
  Ehi = _mm256_permute2f128_ps(u[2], u[3], 0x20);
  Ohi = _mm256_permute2f128_ps(u[2], u[3], 0x31);
}

// Even lanes from Even, odd ones from Odd: outputs 0..7 in First, 8..15 in Second.
[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) void
Interleave(__m256 Even, __m256 Odd, __m256& First, __m256& Second) {
  const __m256 A = _mm256_unpacklo_ps(Even, Odd), B = _mm256_unpackhi_ps(Even, Odd);
  First = _mm256_permute2f128_ps(A, B, 0x20);
  Second = _mm256_permute2f128_ps(A, B, 0x31);
}

// Each vector goes to a row and to its mirror (Low2, High2) at once.
[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) void
MatrixAVX2(const float* S, float* Low, float* Low2, float* High, float* High2) {
  __m256 Elo, Ehi, Olo, Ohi;
  HalvesAVX2(S, Elo, Ehi, Olo, Ohi);
  const __m256 Sign = _mm256_set1_ps(-0.0f);
  __m256 V0, V8, W32, W40; // V[0..7], V[8..15], V[32..39], V[40..47]
  Interleave(SumColumns<VE0, VE1, VE2>(Elo, Ehi), SumColumns<VO0, VO1, VO2, VO3, VO4>(Olo, Ohi), V0,
             V8);
  Interleave(_mm256_xor_ps(SumColumns<WE0, WE1, WE2, WE3, WE4>(Elo, Ehi), Sign),
             _mm256_xor_ps(SumColumns<WO0, WO1, WO2, WO3, WO4, WO5, WO6, WO7>(Olo, Ohi), Sign), W32,
             W40);
  auto Store = [](float* A, float* B, __m256 v) __attribute__((target("avx2,fma"))) {
    _mm256_storeu_ps(A, v);
    _mm256_storeu_ps(B, v);
  };
  auto MaskStore =
      [](float* A, float* B, __m256i Mask, __m256 v) __attribute__((target("avx2,fma"))) {
    _mm256_maskstore_ps(A, Mask, v);
    _mm256_maskstore_ps(B, Mask, v);
  };
  Store(Low, Low2, V0);
  Store(Low + 8, Low2 + 8, V8);
  Low[16] = Low2[16] = 0.0f;
  Store(High, High2, W32);
  Store(High + 8, High2 + 8, W40);
  High[16] = High2[16] = -_mm256_cvtss_f32(Elo);
  // The rest follows from the symmetries of the cosine matrix: V[17 + m] = -V[15 - m] and
  // V[49 + m] = V[47 - m], m = 0..14; the last seven of each go through a mask, as an eighth
  // would land in the next row.
  const __m256i Reverse8 = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i First7 = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
  Store(Low + 17, Low2 + 17, _mm256_xor_ps(_mm256_permutevar8x32_ps(V8, Reverse8), Sign));
  MaskStore(Low + 25, Low2 + 25, First7,
            _mm256_xor_ps(_mm256_permutevar8x32_ps(V0, Reverse8), Sign));
  Store(High + 17, High2 + 17, _mm256_permutevar8x32_ps(W40, Reverse8));
  MaskStore(High + 25, High2 + 25, First7, _mm256_permutevar8x32_ps(W32, Reverse8));
}

#endif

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

// Sums[j] = sum over m = 0..15, in that order, of Rows[15 - m][j] * D[32m + j], in
// double; then Pcm[j] = PCMSample(Sums[j] * Scale). A single times a single is exact in double,
// so multiply-then-add and a fused multiply-add give the same sums; the vector paths below
// differ from the scalar one only in doing 2 or 4 outputs at a time.
[[maybe_unused]] void WindowScalar(const float (*Rows)[32], double Scale, int16_t* Pcm) {
  double Sums[32] = {};
  for (int m = 0; m < 16; ++m) {
    const float* Row = Rows[15 - m];
    for (int j = 0; j < 32; ++j)
      Sums[j] += double{Row[j]} * Wide.D[m][j];
  }
  for (int j = 0; j < 32; ++j)
    Pcm[j] = TSynthesisFilter::PCMSample(Sums[j] * Scale);
}

#if defined(__x86_64__)

// Four scaled sums as PCM: to single, NaN to 0, clamped, rounded half to even (the default
// rounding mode), then narrowed with saturation (already in range).
[[gnu::always_inline]] inline __m128i RoundToPCM(__m128 Value) {
  Value = _mm_and_ps(Value, _mm_cmpord_ps(Value, Value));
  Value = _mm_min_ps(Value, _mm_set1_ps(32767.0f));
  Value = _mm_max_ps(Value, _mm_set1_ps(-32768.0f));
  return _mm_cvtps_epi32(Value);
}

[[gnu::always_inline]] inline void WindowSSE2(const float (*Rows)[32], double Scale, int16_t* Pcm) {
  const __m128d S = _mm_set1_pd(Scale);
  for (int Half = 0; Half < 32; Half += 16) {
    __m128d Acc[8];
    for (auto& A : Acc)
      A = _mm_setzero_pd();
#pragma GCC unroll 16
    for (int m = 0; m < 16; ++m) {
      const float* Row = Rows[15 - m] + Half;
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

[[gnu::always_inline]] inline __attribute__((target("avx2,fma"))) void
WindowAVX2(const float (*Rows)[32], double Scale, int16_t* Pcm) {
  __m256d Acc[8];
  for (auto& A : Acc)
    A = _mm256_setzero_pd();
    // The eight accumulators stay in registers through the 16 steps.
#pragma GCC unroll 16
  for (int m = 0; m < 16; ++m) {
    const float* Row = Rows[15 - m];
    const double* D = Wide.D[m];
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q)
      Acc[q] = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_load_ps(Row + 4 * q)), _mm256_load_pd(D + 4 * q),
                               Acc[q]);
  }
  // RoundToPCM eight at a time.
  const __m256d S = _mm256_set1_pd(Scale);
  __m256i Rounded[4];
  for (int q = 0; q < 8; q += 2) {
    __m256 Value = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(Acc[q + 1], S)),
                                   _mm256_cvtpd_ps(_mm256_mul_pd(Acc[q], S)));
    Value = _mm256_and_ps(Value, _mm256_cmp_ps(Value, Value, _CMP_ORD_Q));
    Value = _mm256_min_ps(Value, _mm256_set1_ps(32767.0f));
    Value = _mm256_max_ps(Value, _mm256_set1_ps(-32768.0f));
    Rounded[q / 2] = _mm256_cvtps_epi32(Value);
  }
  // packs works within 128-bit halves: 0..3 8..11 4..7 12..15, put in order.
  for (int h = 0; h < 2; ++h)
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(Pcm + 16 * h),
        _mm256_permute4x64_epi64(_mm256_packs_epi32(Rounded[2 * h], Rounded[2 * h + 1]),
                                 _MM_SHUFFLE(3, 1, 2, 0)));
}

#endif

// One slot: matrixing into the history, windowing, PCM, and S cleared for the next slot. Each
// instruction set gets its own copy of the whole step (the AVX2 one also encodes the
// matrixing's SSE operations in three-operand form); the operations and their order are the
// same in all of them.
using TSlot = void (*)(float* S, float (*Active)[32], float (*Other)[32], int Pos, double Scale,
                       int16_t* Pcm);

// V goes to row Pos and to its mirror Pos + 16, so that the 16 rows the windowing reads,
// newest first, lie in a row: Pos + 16 down to Pos + 1.
[[gnu::always_inline]] inline void Mirror(float (*Active)[32], float (*Other)[32], int Pos) {
  std::memcpy(Active[Pos + 16], Active[Pos], sizeof Active[Pos]);
  std::memcpy(Other[Pos + 16], Other[Pos], sizeof Other[Pos]);
}

[[gnu::always_inline]] inline void StoreV(const float* S, float (*Active)[32], float (*Other)[32],
                                          int Pos) {
  Matrix(S, Active[Pos], Other[Pos]);
  Mirror(Active, Other, Pos);
}

#if defined(__x86_64__)

__attribute__((target("avx2,fma"))) void SlotAVX2(float* S, float (*Active)[32], float (*Other)[32],
                                                  int Pos, double Scale, int16_t* Pcm) {
  MatrixAVX2(S, Active[Pos], Active[Pos + 16], Other[Pos], Other[Pos + 16]);
  for (int q = 0; q < 32; q += 8)
    _mm256_storeu_ps(S + q, _mm256_setzero_ps());
  WindowAVX2(Active + Pos + 1, Scale, Pcm);
}

void SlotSSE2(float* S, float (*Active)[32], float (*Other)[32], int Pos, double Scale,
              int16_t* Pcm) {
  StoreV(S, Active, Other, Pos);
  std::memset(S, 0, 32 * sizeof *S);
  WindowSSE2(Active + Pos + 1, Scale, Pcm);
}

#else

void SlotScalar(float* S, float (*Active)[32], float (*Other)[32], int Pos, double Scale,
                int16_t* Pcm) {
  StoreV(S, Active, Other, Pos);
  std::memset(S, 0, 32 * sizeof *S);
  WindowScalar(Active + Pos + 1, Scale, Pcm);
}

#endif

TSlot ChooseSlot() {
#if defined(__x86_64__)
  return SimdLevel() == TSimd::Avx2Fma ? SlotAVX2 : SlotSSE2;
#else
  return SlotScalar;
#endif
}

const TSlot Slot = ChooseSlot();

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
  alignas(16) int16_t Pcm[32];
  Slot(FSamples, FActiveBuffer, Other, FWritePos, FScale, Pcm);
  Sink.AppendSamples(FChannel, Pcm, 32);

  FWritePos = (FWritePos + 1) & 15;
  FActiveBuffer = Other;
}
