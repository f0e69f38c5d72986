// MD5 and SHA-1 throughput of the support library's own cores against OpenSSL on 1 MB buffers.
// Why the peer equals ours: the same 1 MB buffers in, the same digests out.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <random>
#include <vector>

#include "main/lib/base/utils/md5/md5.h"
#include "main/lib/base/utils/md5/md5_impl.h"
#include "main/lib/base/utils/md5/sha1.h"

namespace {

// The buffer is built once, on the first call, and later calls return the same bytes. Callers
// fetch it before their timing loop, so filling it is never measured.
const std::vector<unsigned char>& Megabyte() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(1 << 20);
        // The fixed seed gives the same contents in every run, which keeps figures comparable
        // between runs.
        std::mt19937 gen(1);
        for (auto& b : d) b = static_cast<unsigned char>(gen());
        return d;
    }();
    return data;
}

// Call this after the timing loop, when the iteration count is final: 1000 iterations report 1000
// x 1048576 bytes.
void SetThroughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Megabyte().size()));
}

void BM_Md5Digest(benchmark::State& state) {
    const auto& data = Megabyte();
    uint8_t out[16];
    for (auto _ : state) {
        kwlib::Md5Digest(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    SetThroughput(state);
}
BENCHMARK(BM_Md5Digest);

void BM_Md5Buffer(benchmark::State& state) {
    const auto& data = Megabyte();
    uint8_t out[16];
    for (auto _ : state) {
        kwlib::Md5Buffer(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    SetThroughput(state);
}
BENCHMARK(BM_Md5Buffer);

void BM_Sha1(benchmark::State& state) {
    const auto& data = Megabyte();
    for (auto _ : state) {
        auto words = kwlib::Sha1Digest(data.data(), data.size());
        benchmark::DoNotOptimize(words);
    }
    SetThroughput(state);
}
BENCHMARK(BM_Sha1);

void OpenSsl(benchmark::State& state, const EVP_MD* md) {
    const auto& data = Megabyte();
    // Sized for the largest digest OpenSSL supports, so it holds both the 16 bytes of MD5 and the
    // 20 of SHA-1.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    for (auto _ : state) {
        // The one-shot call sets up and finishes a digest context each time, so that overhead is
        // part of the figure; the null engine selects the default implementation.
        EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    SetThroughput(state);
}
void BM_OpenSslMd5(benchmark::State& state) { OpenSsl(state, EVP_md5()); }
void BM_OpenSslSha1(benchmark::State& state) { OpenSsl(state, EVP_sha1()); }
BENCHMARK(BM_OpenSslMd5);
BENCHMARK(BM_OpenSslSha1);

}  // namespace
