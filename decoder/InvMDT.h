// InvMDCT: the Layer III inverse MDCT with its windowing, one subband of one granule.
#pragma once

// 18 lines in (used as scratch: changed by the call), 36 windowed samples out. Block type 0, 1
// and 3 are long blocks; 2 holds three short windows interleaved (line k of window b at 3k + b).
void InvMDCT(float* In, float* Out, int BlockType);
