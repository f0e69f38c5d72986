// Pixel-format conversions: the matrix behind ConvertToNew and the 4:2:0 macroblock writers
// that the legacy block decoder calls per macroblock.
//
// Colour arithmetic is integer BT.601 full range (image_convert/image_convert_common.h).
// Unlike a raw kernel run into a fresh buffer, every pixel and every unused fourth byte of a
// converted image is defined: unused bytes are 0, and the border pixels that the Bayer and
// YUV Bayer block kernels cannot interpolate repeat their nearest interpolated neighbour.
#pragma once

#include <cstddef>

#include "main/lib/base/kwimage_impl.h"

namespace kwlib {

inline constexpr const char* kConvertSource = "main/lib/base/image_convert";

// The widest vector instructions the conversions may use; each uses the widest form it has
// that the CPU runs, up to the limit. The limit starts at KW_IMAGE_CPU ("sse2", "avx2" or
// "avx512", read once; anything else leaves it at AVX512), so that a machine with AVX-512 can
// run and measure the narrower forms.
enum class TConvertCpu { SSE2, AVX2, AVX512 };
TConvertCpu ConvertCpuLimit();
void SetConvertCpuLimit(TConvertCpu limit);
// Whether a form written for AVX2 may run: the CPU has it and the limit is AVX2 or AVX512.
bool Avx2Allowed();
// Whether a form written for AVX-512 F and BW, and the extra set it names, may run: the CPU has
// them and the limit is AVX512.
enum class TAvx512Extra { None, VL, VBMI };
bool Avx512Allowed(TAvx512Extra extra = TAvx512Extra::None);

// Whether a conversion that reads and writes `bytes` together should put its target past the
// caches (streaming stores): only when they are more than half the last-level cache one core
// reaches. A smaller target stays in the cache for whoever reads it next; a larger one would
// push its own source and everything else out on its way to memory. Streaming stores always
// pay the memory's write bandwidth, so on a CPU with a large shared cache ordinary stores of
// a frame-sized target cost far less.
bool StreamsPastCaches(std::size_t bytes);
// The last-level cache one core reaches (its own instance of it), in bytes; 0 when unknown.
// SetLastLevelCacheBytes makes the conversions take another size (0: the CPU's own again), so
// that a test or a benchmark can run both the streaming and the cached stores.
std::size_t LastLevelCacheBytes();
void SetLastLevelCacheBytes(std::size_t bytes);

// True when ConvertToNew has a conversion for the pair (targets 6 and 7 never).
bool IsConversionSupported(int sourceFormat, int targetFormat);

// Converts into an existing target whose size is the source's size in the target's format
// ("Invalid range" otherwise); unsupported pairs raise "Wrong format" naming Convert.
void ConvertInto(const CKWImageImplBase& source, CKWImageImplBase& target);

// One 8 x 8 pixel quarter of a macroblock as TTYUV samples: 64 luminance bytes and the
// quarter's chroma (4 rows of 4 values, 8 bytes apart).
void ConvertBlockToYUV(TTYUV* destination, int pitch, const uint8_t* yBlock, const uint8_t* uQuarter,
                       const uint8_t* vQuarter);
// One macroblock into a view: RGB writes at most the view's dx x dy pixels (edge blocks);
// YUYV and UYVY write 8 samples x 16 rows.
void ConvertBlock(const TCImageView<TTRGB>& view, const TTYUV420Block& block);
void ConvertBlock(const TCImageView<TTYUYV>& view, const TTYUV420Block& block);
void ConvertBlock(const TCImageView<TTUYVY>& view, const TTYUV420Block& block);

}  // namespace kwlib
