#include "legacy/lib1x/codec/blockimage/BlockTransform.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace NCompress {
namespace {

// 16-bit arithmetic of the SIMD kernels: saturating sums, plain shifts, the high half of products.
inline int16_t Sat(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
inline int16_t Add(int16_t a, int16_t b) { return Sat(int32_t{a} + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Sat(int32_t{a} - b); }
inline int16_t Shl(int16_t a, int n) { return static_cast<int16_t>(static_cast<uint16_t>(a) << n); }
inline int16_t MulHi(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 16); }
inline int16_t Or1(int16_t a) { return static_cast<int16_t>(a | 1); }

constexpr int16_t kT1 = 13036, kT2 = 27146, kT3 = -21746, kC4 = 23170;

// The shared column pass of the forward paths on column `col` of `b`.
void ForwardColumn(int16_t* b, int col) {
  int16_t x[8];
  for (int i = 0; i < 8; ++i)
    x[i] = b[8 * i + col];
  int16_t s07 = Shl(Add(x[0], x[7]), 3), s16 = Shl(Add(x[1], x[6]), 3);
  int16_t s25 = Shl(Add(x[2], x[5]), 3), s34 = Shl(Add(x[3], x[4]), 3);
  int16_t d07 = Shl(Sub(x[0], x[7]), 3), d34 = Shl(Sub(x[3], x[4]), 3);
  int16_t d16 = Shl(Sub(x[1], x[6]), 4), d25 = Shl(Sub(x[2], x[5]), 4);
  int16_t a = Sub(s16, s25), bb = Add(s16, s25), c = Sub(s07, s34), e = Add(s07, s34);
  int16_t y[8];
  y[0] = Add(e, bb);
  y[4] = Sub(e, bb);
  y[2] = Or1(Add(MulHi(a, kT2), c));
  y[6] = Or1(Sub(MulHi(c, kT2), a));
  int16_t p = Or1(MulHi(Add(d16, d25), kC4)), q = MulHi(Sub(d16, d25), kC4);
  int16_t t1 = Add(d34, q), t2 = Sub(d34, q), u1 = Sub(d07, p), u2 = Add(d07, p);
  y[1] = Or1(Add(MulHi(t1, kT1), u2));
  y[7] = Sub(MulHi(u2, kT1), t1);
  y[3] = Sub(u1, Add(MulHi(t2, kT3), t2));
  y[5] = Add(Add(MulHi(u1, kT3), u1), t2);
  for (int i = 0; i < 8; ++i)
    b[8 * i + col] = y[i];
}

// Row weights W(k, j) of the row of vertical frequency v, shared by both directions.
struct TRowWeights {
  int32_t w[8][8][8]; // [v][k][j]
  TRowWeights() {
    static const int mv[8] = {4, 1, 2, 3, 4, 3, 2, 1};
    for (int v = 0; v < 8; ++v) {
      int32_t K[8] = {};
      for (int m = 1; m < 8; ++m)
        K[m] = static_cast<int32_t>(std::lround(16384.0 * std::sqrt(2.0) * std::cos(m * M_PI / 16) * std::sqrt(2.0) *
                                                std::cos(mv[v] * M_PI / 16)));
      for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
          if (k == 0) {
            w[v][k][j] = K[4];
            continue;
          }
          int a = ((2 * j + 1) * k) % 32;
          if (a > 16)
            a = 32 - a;
          w[v][k][j] = a < 8 ? K[a] : -K[16 - a];
        }
    }
  }
};

const TRowWeights& Weights() {
  static const TRowWeights weights;
  return weights;
}

void Transpose(int16_t* b, int shift) {
  int16_t t[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      t[8 * c + r] = static_cast<int16_t>(b[8 * r + c] >> shift);
  std::copy(t, t + 64, b);
}

void InverseColumn(int16_t* b, int col);

std::atomic<bool> initialized{false};
std::atomic<bool> olderForward{false};

__attribute__((constructor)) void LoadBlockCodec() { InitBlockCodec(); }
__attribute__((destructor)) void UnloadBlockCodec() { DoneBlockCodec(); }

} // namespace

void ForwardTransformSSE2(int16_t* b) {
  for (int col = 0; col < 8; ++col)
    ForwardColumn(b, col);
  const auto& W = Weights().w;
  for (int v = 0; v < 8; ++v) {
    int16_t* x = b + 8 * v;
    int16_t S[4], D[4];
    for (int j = 0; j < 4; ++j) {
      S[j] = Add(x[j], x[7 - j]);
      D[j] = Sub(x[j], x[7 - j]);
    }
    int16_t out[8];
    for (int k = 0; k < 8; ++k) {
      const int16_t* in = (k & 1) ? D : S;
      int32_t sum = 1 << 19;
      for (int j = 0; j < 4; ++j)
        sum += int32_t{in[j]} * W[v][k][j];
      out[k] = Sat(sum >> 20);
    }
    std::copy(out, out + 8, x);
  }
}

void ForwardTransformMMX(int16_t* b) {
  static const double s[8] = {std::cos(4 * M_PI / 16), std::cos(1 * M_PI / 16), std::cos(2 * M_PI / 16),
                              std::cos(3 * M_PI / 16), std::cos(4 * M_PI / 16), std::cos(3 * M_PI / 16),
                              std::cos(2 * M_PI / 16), std::cos(1 * M_PI / 16)};
  for (int col = 0; col < 8; ++col)
    ForwardColumn(b, col);
  Transpose(b, 4);
  for (int col = 0; col < 8; ++col)
    ForwardColumn(b, col);
  Transpose(b, 0);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      b[8 * r + c] = static_cast<int16_t>(std::trunc(b[8 * r + c] * s[r] * s[c] * 0.0625));
}

void InverseTransform(int16_t* b) {
  static const int32_t rounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
  const auto& W = Weights().w;
  for (int v = 0; v < 8; ++v) {
    int16_t* F = b + 8 * v;
    // A row of zeros gives r_v >> 11 everywhere.
    if (std::all_of(F, F + 8, [](int16_t f) { return f == 0; })) {
      std::fill(F, F + 8, static_cast<int16_t>(rounding[v] >> 11));
      continue;
    }
    int16_t out[8];
    for (int j = 0; j < 8; ++j) {
      // Wraps as the 32-bit lanes of the vector code do: hostile coefficients overflow the sum.
      uint32_t sum = static_cast<uint32_t>(rounding[v]);
      for (int k = 0; k < 8; ++k)
        sum += static_cast<uint32_t>(int64_t{F[k]} * W[v][k][j]);
      out[j] = Sat(static_cast<int32_t>(sum) >> 11);
    }
    std::copy(out, out + 8, F);
  }
  for (int col = 0; col < 8; ++col)
    InverseColumn(b, col);
}

void InverseTransformDcOnly(int16_t dc, int16_t* b) {
  static const int32_t rounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
  // The row pass of a block with only F(0,0) gives constant rows; the column pass of one column
  // then holds for all eight.
  for (int v = 0; v < 8; ++v)
    b[8 * v] = Sat(((v == 0 ? int32_t{dc} * 16384 : 0) + rounding[v]) >> 11);
  InverseColumn(b, 0);
  for (int v = 0; v < 8; ++v)
    std::fill(b + 8 * v + 1, b + 8 * v + 8, b[8 * v]);
}

namespace {
void InverseColumn(int16_t* b, int col) {
  {
    int16_t X[8];
    for (int i = 0; i < 8; ++i)
      X[i] = b[8 * i + col];
    int16_t tp17 = Add(X[1], MulHi(X[7], kT1)), tm17 = Sub(MulHi(X[1], kT1), X[7]);
    int16_t tp35 = Add(Add(MulHi(X[5], kT3), X[3]), X[5]), tm35 = Sub(Add(MulHi(X[3], kT3), X[3]), X[5]);
    int16_t b0 = Add(tp17, tp35), b3 = Sub(tm17, tm35);
    int16_t m1 = MulHi(Add(Sub(tp17, tp35), Add(tm17, tm35)), kC4);
    int16_t m2 = MulHi(Sub(Sub(tp17, tp35), Add(tm17, tm35)), kC4);
    int16_t b1 = Add(m1, m1), b2 = Add(m2, m2);
    int16_t tp26 = Add(X[2], MulHi(X[6], kT2)), tm26 = Sub(MulHi(X[2], kT2), X[6]);
    int16_t tp04 = Add(X[0], X[4]), tm04 = Sub(X[0], X[4]);
    int16_t a0 = Add(tp04, tp26), a3 = Sub(tp04, tp26), a1 = Add(tm04, tm26), a2 = Sub(tm04, tm26);
    int16_t o[8] = {Add(a0, b0), Add(a1, b1), Add(a2, b2), Add(a3, b3), Sub(a3, b3), Sub(a2, b2), Sub(a1, b1), Sub(a0, b0)};
    for (int i = 0; i < 8; ++i)
      b[8 * i + col] = static_cast<int16_t>(o[i] >> 6);
  }
}
} // namespace

TBlockTransform ForwardTransform() {
  return olderForward.load(std::memory_order_relaxed) ? ForwardTransformMMX : ForwardTransformSSE2;
}
TBlockTransform InverseTransformSlot() { return InverseTransform; }

bool UseOlderForwardTransform(bool older) { return olderForward.exchange(older); }

// No processor query: the portable paths run everywhere, so start-up always succeeds.
bool InitBlockCodec() {
  initialized.store(true, std::memory_order_release);
  return true;
}

bool DoneBlockCodec() {
  initialized.store(false, std::memory_order_release);
  return true;
}

bool IsBlockCodecInitialized() { return initialized.load(std::memory_order_acquire); }

} // namespace NCompress
