// SPDX-License-Identifier: MIT
// InvMDCT against the direct transform and windows, for every block type.
#include <gtest/gtest.h>

#include <cmath>

#include "decoder/InvMDT.h"

namespace {

// Checks InvMDCT against cosine sums in double precision for block types 0 to 3, comparing all 36
// outputs. Window supplies the factors for the single long transform. Direct applies them, but for
// type 2 it adds up three short transforms with their own sine, so Window is not called with that
// type. The second test then pins the outputs that must be exactly zero.
double Window(int BlockType, int i) {
  const double Long = std::sin(M_PI / 36 * (i + 0.5));
  switch (BlockType) {
  case 1:
    return i < 18 ? Long : i < 24 ? 1.0 : i < 30 ? std::sin(M_PI / 12 * (i - 18 + 0.5)) : 0.0;
  case 3:
    return i < 6 ? 0.0 : i < 12 ? std::sin(M_PI / 12 * (i - 6 + 0.5)) : i < 18 ? 1.0 : Long;
  default:
    return Long;
  }
}

// The transform as the standard writes it, in double precision.
void Direct(const float* X, double* Out, int BlockType) {
  if (BlockType != 2) {
    for (int i = 0; i < 36; ++i) {
      double Sum = 0;
      for (int k = 0; k < 18; ++k)
        Sum += X[k] * std::cos(M_PI / 72 * (2 * i + 19) * (2 * k + 1));
      Out[i] = Sum * Window(BlockType, i);
    }
    return;
  }
  for (int i = 0; i < 36; ++i)
    Out[i] = 0;
  // The lines of the three short windows are interleaved, so window b reads X[b], X[3 + b] and so
  // on. Its 12 outputs start at 6 + 6 * b: window 1 covers 12..23 and overlaps window 0 in 12..17,
  // hence the sum into cleared outputs.
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 12; ++i) {
      double Sum = 0;
      for (int k = 0; k < 6; ++k)
        Sum += X[3 * k + b] * std::cos(M_PI / 24 * (2 * i + 7) * (2 * k + 1));
      Out[6 + 6 * b + i] += Sum * std::sin(M_PI / 12 * (i + 0.5));
    }
}

} // namespace

TEST(InvMDCT, MatchesTheDirectTransformForEveryBlockType) {
  for (int BlockType = 0; BlockType < 4; ++BlockType) {
    // Each single line, then a mixed input.
    for (int k = 0; k <= 18; ++k) {
      SCOPED_TRACE(testing::Message() << "block type " << BlockType << " line " << k);
      float In[18];
      for (int j = 0; j < 18; ++j)
        In[j] = k == 18 ? std::sin(1.7f * j + 0.3f) * 1000.0f : (j == k ? 1.0f : 0.0f);
      double Want[36];
      Direct(In, Want, BlockType);
      float Out[36];
      for (float& o : Out)
        o = 12345.0f; // every output is written
      InvMDCT(In, Out, BlockType);
      // The mixed input reaches about 1000, so float rounding errors grow with it and the bound is
      // a thousand times wider.
      const double Tolerance = k == 18 ? 2e-3 : 2e-6;
      for (int i = 0; i < 36; ++i)
        EXPECT_NEAR(Out[i], Want[i], Tolerance) << "output " << i;
    }
  }
}

TEST(InvMDCT, ZeroInputAndWindowEdges) {
  for (int BlockType = 0; BlockType < 4; ++BlockType) {
    float In[18] = {}, Out[36];
    InvMDCT(In, Out, BlockType);
    for (float o : Out)
      EXPECT_EQ(o, 0.0f);
  }
  float In[18], Out[36];
  for (int j = 0; j < 18; ++j)
    In[j] = float(j + 1);
  InvMDCT(In, Out, 1);
  for (int i = 30; i < 36; ++i)
    EXPECT_EQ(Out[i], 0.0f);
  // Refill before each call, because the call before may have changed In.
  for (int j = 0; j < 18; ++j)
    In[j] = float(j + 1);
  InvMDCT(In, Out, 3);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(Out[i], 0.0f);
  EXPECT_NE(In[17], 18.0f); // the input doubles as scratch
  for (int j = 0; j < 18; ++j)
    In[j] = float(j + 1);
  InvMDCT(In, Out, 2);
  for (int i : {0, 1, 2, 3, 4, 5, 30, 31, 32, 33, 34, 35})
    EXPECT_EQ(Out[i], 0.0f);
}
