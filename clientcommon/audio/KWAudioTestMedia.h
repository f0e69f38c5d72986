#pragma once
// For tests and benchmarks of the audio units: G.711 mu-law of a tone, compressed by the rule of
// ITU-T G.711 (so that decoders are checked against the standard rather than against
// themselves).

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kw::audiotest {

inline uint8_t MuLawCompress(int ASample) {
    const int sign = ASample < 0 ? 0x80 : 0;
    const int m = std::min(std::abs(ASample), 32635) + 0x84;
    int exp = 7;
    for (int mask = 0x4000; !(m & mask) && exp > 0; mask >>= 1) --exp;
    return uint8_t(~(sign | exp << 4 | ((m >> (exp + 3)) & 0x0F)));
}

// ASamples samples at 8000 Hz from sample AFrom of a sine of AHz at AAmp of full scale.
inline std::vector<uint8_t> MuLawTone(int AFrom, int ASamples, double AHz = 440, double AAmp = 0.3) {
    std::vector<uint8_t> r(static_cast<size_t>(ASamples));
    for (int i = 0; i < ASamples; ++i)
        r[size_t(i)] = MuLawCompress(int(AAmp * 32767 * std::sin(2 * M_PI * AHz * (AFrom + i) / 8000.0)));
    return r;
}

}  // namespace kw::audiotest
