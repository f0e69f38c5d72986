#include "main/target/windll/kit/idct_api.h"

namespace {

// Q10 factors folded into the coefficients before the two multiplication-free passes.
constexpr int32_t kIDCTScaleTable[64] = {
    1024, 1138, 1730, 1609, 1024, 1609, 1730, 1138,  //
    1138, 1264, 1922, 1788, 1138, 1788, 1922, 1264,  //
    1730, 1922, 2923, 2718, 1730, 2718, 2923, 1922,  //
    1609, 1788, 2718, 2528, 1609, 2528, 2718, 1788,  //
    1024, 1138, 1730, 1609, 1024, 1609, 1730, 1138,  //
    1609, 1788, 2718, 2528, 1609, 2528, 2718, 1788,  //
    1730, 1922, 2923, 2718, 1730, 2718, 2923, 1922,  //
    1138, 1264, 1922, 1788, 1138, 1788, 1922, 1264,
};

// One-dimensional transform of in[0..7]; output k goes to out[8 k], so a pass over the rows
// writes the transposed intermediate. The shift-and-add steps stand for the cosine products.
inline void Transform(const int32_t* in, int32_t* out) {
    const int32_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
    // Odd part.
    const int32_t a = x1 + x7, b = x1 - x7;
    const int32_t c = a + x3, d = a - x3;
    const int32_t e = b + x5, f = b - x5;
    const int32_t g = (d >> 3) - (d >> 7), h = d - g;
    const int32_t i = (f >> 3) - (f >> 7), j = f - i;
    const int32_t l = i + ((i - (f >> 11)) >> 1), m = h - l;
    const int32_t n = g + ((g - (d >> 11)) >> 1), o = n + j;
    const int32_t p = (c >> 9) - c, t = ((p >> 2) - p) + (e >> 1);
    const int32_t q = (e >> 9) - e, w = ((q >> 2) - q) - (c >> 1);
    // Even part.
    const int32_t v = x2 + (x2 >> 5), y = (v >> 2) + (x2 >> 4), vr = v - (v >> 2);
    const int32_t z = x6 + (x6 >> 5), k = (x6 >> 4) + (z >> 2), z2 = z - (z >> 2);
    const int32_t bb = vr + k, cc = y - z2;
    const int32_t s0 = x0 + x4, s1 = x0 - x4;
    const int32_t e0 = s0 + bb, e3 = s0 - bb, e1 = s1 + cc, e2 = s1 - cc;
    out[0] = e0 + t;
    out[56] = e0 - t;
    out[8] = e1 + o;
    out[48] = e1 - o;
    out[16] = e2 + m;
    out[40] = e2 - m;
    out[24] = e3 + w;
    out[32] = e3 - w;
}

}  // namespace

extern "C" void idct8x8_mmx(int16_t* block) {
    int32_t t[64], u[64];
    for (int i = 0; i < 64; ++i) t[i] = int32_t{block[i]} * kIDCTScaleTable[i];
    t[0] += 4096;  // half of the final divisor, carried to every output by the DC path
    for (int r = 0; r < 8; ++r) Transform(t + 8 * r, u + r);
    for (int r = 0; r < 8; ++r) Transform(u + 8 * r, t + r);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(t[i] >> 13);
}
