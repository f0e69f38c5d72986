/*
 * Compresses pictures to JPEG and puts a frame header in front of the result. Configure sets size
 * and quality and creates the encoder; it has to run before Encode, which refuses a picture of
 * another size. Encode hands RGB and macroblock pictures to the encoder through row callbacks and
 * other formats as YUV rows, and Compress runs the encoder into m_buffer, enlarging it when it is
 * full. Configure, Encode and SetQuality take m_mutex because they share the encoder;
 * ConfigureJpeg and Compress take no lock themselves and rely on their caller's.
 */
#include "main/target/windll/codec/videoencoder_mjpeg.h"

#include <cstdio>
#include <vector>
#include <cstddef>
#include <cstring>

#include "main/lib/base/image_convert/image_convert_toyuv_impl.h"
#include "main/lib/base/pixel_format.h"
#include "main/target/windll/codec/video_frame_header.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kwlib {

namespace {
constexpr const char* kEncoderSource = "main/target/windll/codec/videoencoder_mjpeg";
// Growth limit of the output buffer: far beyond any real picture at quality 100.
constexpr int64_t kMaxBytesPerPixel = 8;
// libjpeg's 4:2:0 planes of the block row from picture row `top` on, as the macroblocks'
// conversion to YUV (M3: chroma smoothed 9:3:3:1 across the 2 x 2 groups, the outer rows and
// columns repeating theirs) and the compressor's 2 x 2 means (bias 1, 2 along a row) give them,
// without the YUV rows: each upper pixel of a group blends its chroma 3:1 with the group row
// above, each lower one with the row below, then 3:1 with its neighbour column.
void BlocksToPlanes(const void* context, int top, uint8_t* const* y, uint8_t* const* cb, uint8_t* const* cr) {
    // The context is the view Encode put into its RowSource, so the cast must match the type used
    // there.
    const auto& v = *static_cast<const TCImageView<TTYUV420Block>*>(context);
    // cw and rows are the chroma size of the whole picture, not of this block row: the edge tests
    // below need the picture's real borders.
    const int by = top / 16, cw = 8 * v.dx, rows = 8 * v.dy;
    const TTYUV420Block* blocks = v.Row(by);
    for (int r = 0; r < 16; ++r)
        for (int bx = 0; bx < v.dx; ++bx) {
            const TTYUV420Block& b = blocks[bx];
            // The four 8 x 8 luminance blocks are stored left to right, then top to bottom. Row 10
            // comes from blocks 2 and 3, at byte offset 16 in each.
            std::memcpy(y[r] + 16 * bx, b.y[(r >> 3) * 2] + (r & 7) * 8, 8);
            std::memcpy(y[r] + 16 * bx + 8, b.y[(r >> 3) * 2 + 1] + (r & 7) * 8, 8);
        }
    // Vertical blends 3 own + other (unrounded) of one pixel row, one spare word either side.
    std::vector<uint16_t> upper(static_cast<size_t>(cw) + 16), lower(upper.size());
    for (int plane = 0; plane < 2; ++plane) {
        // u and v are read by the same code, as a byte offset into the macroblock.
        const size_t at = plane == 0 ? offsetof(TTYUV420Block, u) : offsetof(TTYUV420Block, v);
        auto group = [&](int g, int j) {  // chroma of group (j, g)
            const auto* b = reinterpret_cast<const uint8_t*>(v.Row(g >> 3) + (j >> 3));
            return static_cast<int>(b[at + (g & 7) * 8 + (j & 7)]);
        };
        for (int k = 0; k < 8; ++k) {
            const int g = 8 * by + k;
            uint8_t* out = (plane == 0 ? cb : cr)[k];
            // Pixel rows 0 and 2 rows - 1 are outer rows: their pixels keep the group's value.
            const bool upperEdge = g == 0, lowerEdge = g == rows - 1;
            // On an outer row the group is its own neighbour, so its blend becomes 3 own + own = 4
            // own, which pixel() undoes with >> 2. This also keeps the row lookups inside the
            // picture.
            const int above = upperEdge ? g : g - 1, below = lowerEdge ? g : g + 1;
            // The neighbour rows may belong to the macroblock row before or after this one, so the
            // view has to cover the whole picture and not just the band being compressed.
            const TTYUV420Block *ownRow = v.Row(g >> 3), *aboveRow = v.Row(above >> 3), *belowRow = v.Row(below >> 3);
            for (int bx = 0; bx < v.dx; ++bx) {
                const uint8_t* own = reinterpret_cast<const uint8_t*>(ownRow + bx) + at + (g & 7) * 8;
                const uint8_t* up = reinterpret_cast<const uint8_t*>(aboveRow + bx) + at + (above & 7) * 8;
                const uint8_t* down = reinterpret_cast<const uint8_t*>(belowRow + bx) + at + (below & 7) * 8;
                // Column j is kept at index j + 1, so that reading the neighbour at j - 1 or j + 8
                // stays inside the vector.
                uint16_t* u = upper.data() + 8 * bx + 1;
                uint16_t* l = lower.data() + 8 * bx + 1;
#if defined(__SSE2__)
                const __m128i zero = _mm_setzero_si128();
                auto words = [&](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
                // Widened to 16 bits first: a blend reaches 3 * 255 + 255 = 1020, too large for a
                // byte.
                const __m128i o = words(own), o3 = _mm_add_epi16(_mm_add_epi16(o, o), o);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_add_epi16(o3, words(up)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(l), _mm_add_epi16(o3, words(down)));
#else
                for (int i = 0; i < 8; ++i) {
                    u[i] = static_cast<uint16_t>(3 * own[i] + up[i]);
                    l[i] = static_cast<uint16_t>(3 * own[i] + down[i]);
                }
#endif
            }
            // A pixel (3 own + neighbour + 8) >> 4 of the blends; on an outer row a blend is 4
            // times the group and the pixel takes the group itself.
            auto pixel = [&](const std::vector<uint16_t>& blend, bool edge, int j, int side) {
                const int own = blend[static_cast<size_t>(j) + 1];
                if (edge) return own >> 2;
                // With groups of 100 and 200 side by side and equal rows, the blends are 400 and
                // 800, and the pixel is (1200 + 800 + 8) >> 4 = 125.
                return (3 * own + blend[static_cast<size_t>(j + side) + 1] + 8) >> 4;
            };
            int j = 0;
#if defined(__SSE2__)
            // The vector loop has no edge case, so the picture's first and last chroma rows go
            // through the scalar code entirely.
            if (!upperEdge && !lowerEdge) {
                const __m128i three = _mm_set1_epi16(3), eight = _mm_set1_epi16(8), bias = _mm_setr_epi16(1, 2, 1, 2, 1, 2, 1, 2);
                auto load = [](const std::vector<uint16_t>& b, int i) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i + 1));
                };
                auto pair = [&](const std::vector<uint16_t>& b, int i) {  // the group's two pixels summed
                    // 3 own + 8 is common to the left and the right pixel. Adding the neighbour
                    // gives at most 3 * 1020 + 8 + 1020 = 4088, well within 16 bits.
                    const __m128i own = _mm_add_epi16(_mm_mullo_epi16(load(b, i), three), eight);
                    return _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(own, load(b, i - 1)), 4),
                                         _mm_srli_epi16(_mm_add_epi16(own, load(b, i + 1)), 4));
                };
                // The last eight columns are left out as well, since the final group's right pixel
                // is an outer column. With cw = 32 this loop covers columns 8 to 23; with cw = 16
                // or 8 it does not run, but j is still 8 afterwards.
                for (j = 8; j + 16 <= cw; j += 8) {  // from 8: the first group's left pixel is an outer column
                    // j is a multiple of 8, so lane parity equals column parity and the bias
                    // matches the scalar 1 + (jj & 1).
                    const __m128i sum = _mm_add_epi16(_mm_add_epi16(pair(upper, j), pair(lower, j)), bias);
                    const __m128i mean = _mm_srli_epi16(sum, 2);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(mean, mean));
                }
            }
#endif
            auto scalar = [&](int jj) {
                // -1 means "not an outer column"; it cannot clash with a chroma value, which is 0
                // to 255.
                const int left = jj == 0 ? group(g, 0) : -1, right = jj == cw - 1 ? group(g, cw - 1) : -1;
                auto px = [&](const std::vector<uint16_t>& blend, bool edge, int side) {
                    if (side < 0 && left >= 0) return left;  // the outer columns keep the group's value
                    if (side > 0 && right >= 0) return right;
                    return pixel(blend, edge, jj, side);
                };
                const int sum = px(upper, upperEdge, -1) + px(upper, upperEdge, 1) + px(lower, lowerEdge, -1) + px(lower, lowerEdge, 1);
                // The bias alternates so that halves do not all round one way: a sum of 402 gives
                // 100 in an even column and 101 in an odd one. The vector loop must give the same
                // bytes.
                out[jj] = static_cast<uint8_t>((sum + 1 + (jj & 1)) >> 2);
            };
            // j is 0 only when the vector loop was skipped. Otherwise the first eight columns are
            // still open, and the second loop carries on from where the vectors stopped.
            if (j == 0) {
                for (; j < cw; ++j) scalar(j);
            } else {
                for (int jj = 0; jj < 8; ++jj) scalar(jj);
                for (; j < cw; ++j) scalar(j);
            }
        }
    }
}

}  // namespace

// The caller holds m_mutex. Width and height are read into locals that start from the current
// size, so a refused size leaves m_width and m_height as they were.
void CVideoEncoderMJPEG::ConfigureJpeg(const CData& configuration) {
    int w = m_width, h = m_height;
    ReadConfigInt(configuration, tk::Width, w);
    ReadConfigInt(configuration, tk::Height, h);
    if (w <= 0 || h <= 0 || w > kMaxJpegSide || h > kMaxJpegSide)
        KWLIB_RAISE(CException, kEncoderSource, "Configure", kMsgInvalidRange);
    m_width = w;
    m_height = h;
    ReadConfigInt(configuration, tk::JPEGQuality, m_quality);
    if (!m_encoder) m_encoder = std::make_unique<CJPEGEncoder>();
    m_encoder->Setup(m_width, m_height, m_quality);
    // A starting size of two bytes per pixel; Compress enlarges the buffer if a picture needs
    // more.
    m_buffer.SetSize(m_width * m_height * 2);
}

void CVideoEncoderMJPEG::Configure(const CData& configuration) {
    CAutoLock lock(m_mutex);
    ConfigureJpeg(configuration);
}

// Returns the JPEG's length in m_buffer. A failed attempt starts over from the first row, so the
// row source must be able to deliver the same rows again. Without a source, the picture's own YUV
// rows are compressed.
int CVideoEncoderMJPEG::Compress(const CKWImage& yuv, const CJPEGEncoder::RowSource* source) {
    const int64_t pixels = int64_t{m_encoder->GetWidth()} * m_encoder->GetHeight();
    const int64_t rowsSize = int64_t{yuv.GetScanlineSize()} * yuv.GetDy();
    for (;;) {
        try {
            int length = 0;
            if (source) m_encoder->Encode(*source, m_buffer.GetPtr(), m_buffer.GetSize(), length);
            else m_encoder->Encode(yuv.GetPtrAs<void>(), static_cast<int>(rowsSize), yuv.GetScanlineSize(), m_buffer.GetPtr(),
                                   m_buffer.GetSize(), length);
            return length;
        } catch (const CException& e) {
            const int64_t grown = int64_t{m_buffer.GetSize()} * 2 + 4096;
            // Only a full output buffer is worth a retry, and it is recognised by its message
            // text; other errors go on to the caller. For 640 x 480 the limit is 2523136 bytes:
            // the buffer may grow from 614400 to 1232896 and 2469888, and the next step to 4943872
            // rethrows.
            if (std::strstr(e.what(), CJPEGEncoder::kMsgOutputFull) == nullptr ||
                grown > pixels * kMaxBytesPerPixel + 65536)
                throw;
            m_buffer.SetSize(static_cast<int>(grown));
        }
    }
}

// Of the options only the time stamp is used: each picture is compressed on its own, so a forced
// key frame makes no difference. `out` is first touched after compression has succeeded, so a
// failure before that leaves it unchanged.
void CVideoEncoderMJPEG::Encode(CKWMem& out, const CKWImage& image, CVideoEncodeOptions& options) {
    CAutoLock lock(m_mutex);
    if (!m_encoder) KWLIB_RAISE(CException, kEncoderSource, "Encode", "Using null-pointer");
    // RGB and macroblock pictures are converted 16 rows at a time as they are compressed: the
    // same samples as a converted copy of the whole picture, without writing and reading one.
    const int format = image.GetPixelFormat();
    CKWImage yuv;
    yuv.ConvertOrMap(format == kPixelFormatRGB || format == kPixelFormatYUV420Block ? format : kPixelFormatYUV, image);
    if (yuv.GetDxInPixels() != m_width || yuv.GetDyInPixels() != m_height)
        KWLIB_RAISE(CException, kEncoderSource, "Encode", kMsgInvalidRange);
    if (format == kPixelFormatRGB) {
        // The callback gets a pointer to this view, and the view refers to yuv's picture, so both
        // must outlive the Compress call.
        const TCImageView<TTRGB>& view = ViewOf<TTRGB>(*yuv.GetImpl());
        const CJPEGEncoder::RowSource rows{[](const void* context, int first, int end, uint8_t* out, int pitch) {
                                               const auto& v = *static_cast<const TCImageView<TTRGB>*>(context);
                                               // `out` starts at row `first`, not at the top of the
                                               // picture, hence r - first.
                                               for (int r = first; r < end; ++r)
                                                   convert::RGBRowToYUV(reinterpret_cast<const uint8_t*>(v.Row(r)),
                                                                        out + static_cast<std::ptrdiff_t>(r - first) * pitch, v.dx);
                                           },
                                           &view};
        m_length = Compress(yuv, &rows);
    } else if (format == kPixelFormatYUV420Block) {
        const TCImageView<TTYUV420Block>& view = ViewOf<TTYUV420Block>(*yuv.GetImpl());
        const CJPEGEncoder::RowSource rows{[](const void* context, int first, int end, uint8_t* out, int pitch) {
                                               const auto& v = *static_cast<const TCImageView<TTYUV420Block>*>(context);
                                               // Dresses the encoder's row memory as an image so
                                               // that the block conversion can write straight into
                                               // it. The stride counts pixels while pitch counts
                                               // bytes, hence the division.
                                               TCImageView<TTYUV> band;
                                               band.ptr = reinterpret_cast<TTYUV*>(out);
                                               band.stride = pitch / static_cast<int>(sizeof(TTYUV));
                                               band.dx = 16 * v.dx, band.dy = end - first;
                                               convert::Block420RowsToYUV(v, band, first, end);
                                           },
                                           &view, &BlocksToPlanes};
        // This source also carries BlocksToPlanes, which takes the same context and delivers ready
        // 4:2:0 planes instead of YUV rows.
        m_length = Compress(yuv, &rows);
    } else {
        m_length = Compress(yuv);
    }
    out.SetSize(m_length + CVideoFrameHeader::kSize);
    CVideoFrameHeader h;
    h.version = 3;
    // Counts header and JPEG together, so out must have its final size before this is read.
    h.totalSize = static_cast<uint32_t>(out.GetSize());
    h.headerSize = CVideoFrameHeader::kSize;
    h.timeStamp = static_cast<uint64_t>(options.timeStamp);
    h.videoFormat = kVideoFormatMJPEG;
    h.width = static_cast<uint32_t>(m_width);
    h.height = static_cast<uint32_t>(m_height);
    h.quality = static_cast<uint16_t>(m_quality);
    h.Write(out.GetPtr());
    // Copies m_length bytes rather than the buffer's size, which is usually larger than the
    // picture needs.
    std::memcpy(out.GetPtr(CVideoFrameHeader::kSize), m_buffer.GetPtr(), static_cast<size_t>(m_length));
}

// Before the first Configure there is no encoder: the call then prints an assertion message and
// returns, where Encode would raise.
void CVideoEncoderMJPEG::SetQuality(int quality) {
    CAutoLock lock(m_mutex);
    if (!m_encoder) {
        std::fprintf(stderr, "------------> ASSERTION FAILED at %s:%d : %s is false!\n",
                     m_assertLine == 69 ? kEncoderSource : "main/target/windll/codec/videoencoder_mjpeg_diff",
                     m_assertLine, "encoder_");
        return;
    }
    m_encoder->SetQuality(quality);
}

}  // namespace kwlib
