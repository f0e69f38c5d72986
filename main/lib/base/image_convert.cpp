#include "main/lib/base/image_convert.h"

#include <strings.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "main/lib/base/image_convert/image_convert_tobool_impl.h"
#include "main/lib/base/image_convert/image_convert_togray_impl.h"
#include "main/lib/base/image_convert/image_convert_torgb_impl.h"
#include "main/lib/base/image_convert/image_convert_touyvy_impl.h"
#include "main/lib/base/image_convert/image_convert_toyuv420block_impl.h"
#include "main/lib/base/image_convert/image_convert_toyuv_impl.h"
#include "main/lib/base/image_convert/image_convert_toyuyv_impl.h"
#include "main/lib/base/kwimage.h"

namespace kwlib {

namespace {

using namespace convert;

using Step = void (*)(const CKWImageImplBase& source, CKWImageImplBase& target);

// One kernel between typed views.
template <class S, class D, void (*K)(const TCImageView<S>&, const TCImageView<D>&)>
void Run(const CKWImageImplBase& source, CKWImageImplBase& target) {
    K(ViewOf<S>(source), ViewOf<D>(target));
}

// A kernel into an intermediate image of the source's size in pixels, then a second one from
// it into the target; the intermediate goes when the conversion ends.
template <class S, class M, class D, void (*K1)(const TCImageView<S>&, const TCImageView<M>&),
          void (*K2)(const TCImageView<M>&, const TCImageView<D>&)>
void Chain(const CKWImageImplBase& source, CKWImageImplBase& target) {
    int dx = 0, dy = 0;
    source.GetSizeInFormat(dx, dy, TPixelTraits<M>::kFormat);
    TCImageView<M> middle;
    middle.Create(dx, dy);
    K1(ViewOf<S>(source), middle);
    K2(middle, ViewOf<D>(target));
}

// The same two kernels band by band: a pixel row at a time (a macroblock row for macroblock
// targets) through an intermediate of one band, which stays in cache. Only for a first kernel
// that reads nothing outside the band it writes.
template <class S, class M, class D, void (*K1)(const TCImageView<S>&, const TCImageView<M>&),
          void (*K2)(const TCImageView<M>&, const TCImageView<D>&)>
void BandChain(const CKWImageImplBase& source, CKWImageImplBase& target) {
    constexpr int kBand = TPixelTraits<D>::kSampleDy;  // pixel rows per target row
    static_assert(kBand % TPixelTraits<S>::kSampleDy == 0 && kBand % TPixelTraits<M>::kSampleDy == 0);
    const TCImageView<S> s = ViewOf<S>(source);
    const TCImageView<D> d = ViewOf<D>(target);
    int dx = 0, dy = 0;
    source.GetSizeInFormat(dx, dy, TPixelTraits<M>::kFormat);
    TCImageView<M> middle;
    middle.Create(dx, kBand / TPixelTraits<M>::kSampleDy);
    TCImageView<S> sourceBand = s;
    TCImageView<D> targetBand = d;
    sourceBand.dy = kBand / TPixelTraits<S>::kSampleDy;
    targetBand.dy = 1;
    for (int y = 0; y < d.dy; ++y) {
        sourceBand.ptr = s.Row(y * sourceBand.dy);
        targetBand.ptr = d.Row(y);
        K1(sourceBand, middle);
        K2(middle, targetBand);
    }
}

void Copy(const CKWImageImplBase& source, CKWImageImplBase& target) { CopyImageRows(source, target); }

void UYVYToYUYVStep(const CKWImageImplBase& source, CKWImageImplBase& target) {
    if (!UYVYToYUYVWide(ViewOf<TTUYVY>(source), ViewOf<TTYUYV>(target)))
        BandChain<TTUYVY, TTYUV, TTYUYV, UYVYToYUV, YUVToYUYV>(source, target);
}

// The matrix, [source][target]; null where there is no conversion. Two-kernel paths run band by
// band (UYVY to YUYV in one pass where the CPU has a vector form for it); only the YUV Bayer block ones, whose first kernel reads neighbouring rows, chain whole images. Targets 6 and 7 are never
// produced. Gray from the 4:2:2, YUV Bayer block and 4:2:0 formats skips the chroma that the
// intermediate TTYUV image would carry and drop; the result is the same. Gray to YUYV goes
// through G3 instead of G2 and R3, which gives the same YUV for every gray value.
constexpr Step kMatrix[9][9] = {
    // TBool8
    {Copy, Run<TBool8, TTGray, BoolToGray>, BandChain<TBool8, TTGray, TTRGB, BoolToGray, GrayToRGB>},
    // TTGray
    {Run<TTGray, TBool8, GrayToBool>, Copy, Run<TTGray, TTRGB, GrayToRGB>, Run<TTGray, TTYUV, GrayToYUV>,
     BandChain<TTGray, TTYUV, TTYUYV, GrayToYUV, YUVToYUYV>, BandChain<TTGray, TTYUV, TTUYVY, GrayToYUV, YUVToUYVY>, nullptr,
     nullptr, BandChain<TTGray, TTYUV, TTYUV420Block, GrayToYUV, YUVToBlock420>},
    // TTRGB
    {nullptr, Run<TTRGB, TTGray, RGBToGray>, Copy, Run<TTRGB, TTYUV, RGBToYUV>,
     BandChain<TTRGB, TTYUV, TTYUYV, RGBToYUV, YUVToYUYV>, BandChain<TTRGB, TTYUV, TTUYVY, RGBToYUV, YUVToUYVY>, nullptr,
     nullptr, BandChain<TTRGB, TTYUV, TTYUV420Block, RGBToYUV, YUVToBlock420>},
    // TTYUV
    {nullptr, Run<TTYUV, TTGray, LumaToGray<TTYUV, 0, -1>>, Run<TTYUV, TTRGB, YUVToRGB>, Copy,
     Run<TTYUV, TTYUYV, YUVToYUYV>, Run<TTYUV, TTUYVY, YUVToUYVY>, nullptr, nullptr,
     Run<TTYUV, TTYUV420Block, YUVToBlock420>},
    // TTYUYV
    {nullptr, Run<TTYUYV, TTGray, LumaToGray<TTYUYV, 0, 2>>, BandChain<TTYUYV, TTYUV, TTRGB, YUYVToYUV, YUVToRGB>,
     Run<TTYUYV, TTYUV, YUYVToYUV>, Copy, Run<TTYUYV, TTUYVY, YUYVToUYVY>, nullptr, nullptr,
     Run<TTYUYV, TTYUV420Block, YUYVToBlock420>},
    // TTUYVY
    {nullptr, Run<TTUYVY, TTGray, LumaToGray<TTUYVY, 1, 3>>, BandChain<TTUYVY, TTYUV, TTRGB, UYVYToYUV, YUVToRGB>,
     Run<TTUYVY, TTYUV, UYVYToYUV>, UYVYToYUYVStep, Copy, nullptr, nullptr,
     Run<TTUYVY, TTYUV420Block, UYVYToBlock420>},
    // TTRGBBayer
    {nullptr, nullptr, Run<TTRGBBayer, TTRGB, BayerToRGB>, nullptr, Run<TTRGBBayer, TTYUYV, BayerToYUYV>},
    // TTYUVBayerBlock
    {nullptr, Run<TTYUVBayerBlock, TTGray, BayerBlockToGray>, Run<TTYUVBayerBlock, TTRGB, BayerBlockToRGB>,
     Run<TTYUVBayerBlock, TTYUV, BayerBlockToYUV>, Chain<TTYUVBayerBlock, TTYUV, TTYUYV, BayerBlockToYUV, YUVToYUYV>,
     nullptr, nullptr, nullptr, Chain<TTYUVBayerBlock, TTYUV, TTYUV420Block, BayerBlockToYUV, YUVToBlock420>},
    // TTYUV420Block
    {nullptr, Run<TTYUV420Block, TTGray, Block420ToGray>, Run<TTYUV420Block, TTRGB, Block420ToRGB>,
     Run<TTYUV420Block, TTYUV, Block420ToYUV>, Run<TTYUV420Block, TTYUYV, Block420ToYUYV>,
     Run<TTYUV420Block, TTUYVY, Block420ToUYVY>, nullptr, nullptr, Copy},
};

Step Lookup(int source, int target) {
    if (static_cast<unsigned>(source) > 8u || static_cast<unsigned>(target) > 8u) return nullptr;
    if (target == kPixelFormatRGBBayer || target == kPixelFormatYUVBayerBlock) return nullptr;
    return kMatrix[source][target];
}

// Zeroes the row slack of 1-byte targets so that nothing of a new buffer stays undefined.
void ClearRowSlack(CKWImageImplBase& target) {
    if (target.GetSampleSize() != 1) return;
    const int slack = target.GetStride() - target.GetDx();
    if (slack <= 0 || !target.GetPtr()) return;
    auto* first = static_cast<uint8_t*>(target.GetPtr());
    for (int y = 0; y < target.GetDy(); ++y)
        std::memset(first + static_cast<std::ptrdiff_t>(y) * target.GetScanlineSize() + target.GetDx(), 0,
                    static_cast<std::size_t>(slack));
}

TConvertCpu CpuLimitFromEnvironment() {
    const char* name = std::getenv("KW_IMAGE_CPU");
    if (name && strcasecmp(name, "sse2") == 0) return TConvertCpu::SSE2;
    if (name && strcasecmp(name, "avx2") == 0) return TConvertCpu::AVX2;
    return TConvertCpu::AVX512;
}

std::atomic<TConvertCpu>& CpuLimit() {
    static std::atomic<TConvertCpu> limit{CpuLimitFromEnvironment()};
    return limit;
}

}  // namespace

TConvertCpu ConvertCpuLimit() { return CpuLimit().load(std::memory_order_relaxed); }
void SetConvertCpuLimit(TConvertCpu limit) { CpuLimit().store(limit, std::memory_order_relaxed); }

bool Avx2Allowed() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has && ConvertCpuLimit() >= TConvertCpu::AVX2;
#else
    return false;
#endif
}

bool Avx512Allowed(TAvx512Extra extra) {
#if defined(__x86_64__)
    static const bool base = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    static const bool vl = __builtin_cpu_supports("avx512vl"), vbmi = __builtin_cpu_supports("avx512vbmi");
    const bool has = base && (extra == TAvx512Extra::VL ? vl : extra == TAvx512Extra::VBMI ? vbmi : true);
    return has && ConvertCpuLimit() >= TConvertCpu::AVX512;
#else
    (void)extra;
    return false;
#endif
}

namespace {

#if defined(__x86_64__)
// The largest data or unified cache that the deterministic cache leaf lists (leaf 4 on Intel,
// 0x8000001D on AMD): each subleaf describes one cache as one instance shares it, so on a CPU
// whose last level is split among core complexes this is one complex's part, not the package's.
std::size_t LargestListedCache(unsigned leaf) {
    unsigned a, b, c, d;
    __cpuid(leaf & 0x80000000u, a, b, c, d);
    if (a < leaf) return 0;
    std::size_t largest = 0;
    for (unsigned sub = 0; sub < 16; ++sub) {
        __cpuid_count(leaf, sub, a, b, c, d);
        const unsigned type = a & 0x1F;
        if (type == 0) break;
        if (type == 2) continue;  // instructions
        const std::size_t ways = ((b >> 22) & 0x3FF) + 1, partitions = ((b >> 12) & 0x3FF) + 1, line = (b & 0xFFF) + 1;
        largest = std::max(largest, ways * partitions * line * (std::size_t{c} + 1));
    }
    return largest;
}
#endif

std::size_t FindLastLevelCache() {
#if defined(__x86_64__)
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    const bool amd = b == 0x68747541u || b == 0x6F677948u;  // "Auth"enticAMD, "Hygo"nGenuine
    if (std::size_t bytes = LargestListedCache(amd ? 0x8000001Du : 4u)) return bytes;
#endif
    const long bytes = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::atomic<std::size_t>& CacheBytesSet() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
}

}  // namespace

std::size_t LastLevelCacheBytes() {
    static const std::size_t found = FindLastLevelCache();
    const std::size_t set = CacheBytesSet().load(std::memory_order_relaxed);
    return set ? set : found;
}

void SetLastLevelCacheBytes(std::size_t bytes) { CacheBytesSet().store(bytes, std::memory_order_relaxed); }

bool StreamsPastCaches(std::size_t bytes) {
    // Unknown: a cache of 8 MiB, common on desktop and laptop CPUs.
    const std::size_t cache = LastLevelCacheBytes() ? LastLevelCacheBytes() : std::size_t{8} << 20;
    return bytes > cache / 2;
}

bool IsConversionSupported(int sourceFormat, int targetFormat) { return Lookup(sourceFormat, targetFormat) != nullptr; }

void ConvertInto(const CKWImageImplBase& source, CKWImageImplBase& target) {
    const Step step = Lookup(source.GetPixelFormat(), target.GetPixelFormat());
    if (!step) KWLIB_RAISE(CException, kConvertSource, "Convert", kMsgWrongFormat);
    int dx = 0, dy = 0;
    source.GetSizeInFormat(dx, dy, target.GetPixelFormat());
    if (target.GetDx() != dx || target.GetDy() != dy) KWLIB_RAISE(CException, kConvertSource, "Convert", kMsgInvalidRange);
    if (dx == 0 || dy == 0) return;
    step(source, target);
    ClearRowSlack(target);
}

std::unique_ptr<CKWImageImplBase> ConvertImageToNew(const CKWImageImplBase& source, int format) {
    int dx = 0, dy = 0;
    source.GetSizeInFormat(dx, dy, format);  // "Invalid range" above 9, "Wrong format" for 9
    if (format == kPixelFormatRGBBayer || format == kPixelFormatYUVBayerBlock)
        KWLIB_RAISE(CException, kConvertSource, "ConvertToNew", kMsgWrongFormat);
    if (!Lookup(source.GetPixelFormat(), format)) KWLIB_RAISE(CException, kConvertSource, "Convert", kMsgWrongFormat);
    std::unique_ptr<CKWImageImplBase> target = source.CreateSimilar(format);
    ConvertInto(source, *target);
    return target;
}

void ConvertBlockToYUV(TTYUV* destination, int pitch, const uint8_t* yBlock, const uint8_t* uQuarter,
                       const uint8_t* vQuarter) {
    QuarterToYUV(destination, pitch, yBlock, uQuarter, vQuarter);
}

void ConvertBlock(const TCImageView<TTRGB>& view, const TTYUV420Block& block) {
    BlockToRGB(view.ptr, view.stride, std::min(view.dx, 16), std::min(view.dy, 16), block);
}

void ConvertBlock(const TCImageView<TTYUYV>& view, const TTYUV420Block& block) {
    BlockToPacked422<TTYUYV, 0, 1, 2, 3>(reinterpret_cast<uint8_t*>(view.ptr), std::ptrdiff_t{view.stride} * 4, block);
}

void ConvertBlock(const TCImageView<TTUYVY>& view, const TTYUV420Block& block) {
    BlockToPacked422<TTUYVY, 1, 0, 3, 2>(reinterpret_cast<uint8_t*>(view.ptr), std::ptrdiff_t{view.stride} * 4, block);
}

}  // namespace kwlib
