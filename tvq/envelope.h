// Per-channel predictor state and the envelope reconstruction that decoder and
// encoder share (the encoder commits its choices through the same code, so
// both sides keep identical state).
#pragma once

#include "tvq/core.h"

namespace tvq {

struct ChannelState {
    double lsp[kMaxLpc] = {};     // previous decoded LSPs
    double bark[kMaxBark] = {};   // previous decoded bark values (log2)
    int barkType = -1;            // block type of that sub-frame, -1: none
    double tail[kMaxFrame] = {};  // overlap tail (decoder only)
};

void resetChannel(const Layout& l, ChannelState& st);

// Builds the envelope E(s, k) of one channel (S x K_s values, sub-frame major)
// from the frame's indexes and updates the LSP and bark history. lpcEnv, if
// given, receives the K_s values of the LPC envelope; with lpcEnvKnown it
// already holds them (the encoder computed them from the same indexes).
void decodeEnvelope(const Layout& l, int blockType, const TvqFrameIndex& idx, int ch, ChannelState& st, double* env,
                    double* lpcEnv = nullptr, bool lpcEnvKnown = false);

}  // namespace tvq
