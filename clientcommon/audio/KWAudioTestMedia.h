#pragma once
// For tests and benchmarks of the audio units: G.711 mu-law of a tone, compressed by the rule of
// ITU-T G.711 (so that decoders are checked against the standard rather than against
// themselves).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kw::audiotest {

// As ITU-T G.191's reference compressor: a negative sample is taken as its one's complement
// (-x as x - 1), on the 14-bit scale with the bias of 33, so that -x - 1 and x get the same
// code but for the sign bit.
inline uint8_t MuLawCompress(int ASample) {
    ASample = std::clamp(ASample, -32768, 32767);
    const int magnitude = std::min(((ASample < 0 ? ~ASample : ASample) >> 2) + 33, 0x1FFF);
    int segment = 1;
    for (int rest = magnitude >> 6; rest != 0; rest >>= 1) ++segment;
    const int code = (8 - segment) << 4 | (15 - ((magnitude >> segment) & 0x0F));
    return uint8_t(ASample >= 0 ? code | 0x80 : code);
}

// ASamples samples at 8000 Hz from sample AFrom of a sine of AHz at AAmp of full scale.
inline std::vector<uint8_t> MuLawTone(int AFrom, int ASamples, double AHz = 440, double AAmp = 0.3) {
    std::vector<uint8_t> r(static_cast<size_t>(ASamples));
    for (int i = 0; i < ASamples; ++i)
        r[size_t(i)] = MuLawCompress(int(AAmp * 32767 * std::sin(2 * M_PI * AHz * (AFrom + i) / 8000.0)));
    return r;
}

// The 16-bit samples of a WAV file as the simulated sound device writes it (a 44-byte header);
// empty when the file is missing or holds no sample.
inline std::vector<int16_t> ReadWavSamples(const std::string& APath) {
    std::ifstream f(APath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    if (bytes.size() <= 44) return {};
    std::vector<int16_t> pcm((bytes.size() - 44) / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
    return pcm;
}

inline double Rms(const std::vector<int16_t>& APcm, size_t AFrom, size_t ATo) {
    ATo = std::min(ATo, APcm.size());
    double sum = 0;
    for (size_t i = AFrom; i < ATo; ++i) sum += double(APcm[i]) * APcm[i];
    return ATo > AFrom ? std::sqrt(sum / double(ATo - AFrom)) : 0;
}

// The longest run of 10 ms blocks in the first ASamples samples whose RMS is below AQuiet, in ms.
inline int LongestQuietMs(const std::vector<int16_t>& APcm, size_t ASamples, int ASampleRate, double AQuiet) {
    const size_t block = size_t(ASampleRate / 100);
    int quiet = 0, longest = 0;
    for (size_t b = 0; b + block <= std::min(ASamples, APcm.size()); b += block) {
        quiet = Rms(APcm, b, b + block) < AQuiet ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    return longest * 10;
}

}  // namespace kw::audiotest
