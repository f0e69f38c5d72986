#include "main/lib/codec/jpeg_coder.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "main/lib/base/exception.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kwlib {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool outputFull;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

extern "C" void JpegOutputMessage(j_common_ptr) {}

void InitErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegOutputMessage;
    err.outputFull = false;
    err.message[0] = 0;
}

// Memory source over exactly the caller's bytes.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

extern "C" void SourceInit(j_decompress_ptr) {}
extern "C" boolean SourceFill(j_decompress_ptr cinfo) {
    // Only a missing end marker after the last row is tolerated; data that ends inside the
    // picture is an error rather than rows of made-up pixels.
    if (cinfo->output_height != 0 && cinfo->output_scanline < cinfo->output_height) ERREXIT(cinfo, JERR_INPUT_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}
extern "C" void SourceSkip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    if (static_cast<size_t>(count) > src->bytes_in_buffer) {
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        (void)(*src->fill_input_buffer)(cinfo);
    } else {
        src->next_input_byte += count;
        src->bytes_in_buffer -= static_cast<size_t>(count);
    }
}
extern "C" void SourceTerm(j_decompress_ptr) {}

// Memory destination of fixed capacity that stops at its end.
extern "C" void DestInit(j_compress_ptr) {}
extern "C" boolean DestEmpty(j_compress_ptr cinfo) {
    reinterpret_cast<ErrorManager*>(cinfo->err)->outputFull = true;
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
    return FALSE;
}
extern "C" void DestTerm(j_compress_ptr) {}

[[noreturn]] void RaiseJpeg(const char* function, const char* message) {
    char text[JMSG_LENGTH_MAX + 32];
    std::snprintf(text, sizeof text, "JPEG error: %s", message);
    KWLIB_RAISE(CException, kJpegSource, function, text);
}

}  // namespace

struct JpegDecompressState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_source_mgr src;
};

struct JpegCompressState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    jpeg_destination_mgr dest;
};

namespace {

// Row conversions live outside the functions that call setjmp: the compiler keeps a function
// that can return twice out of registers and does not vectorise it. They move whole 32-bit
// words (little-endian): a 3-byte row buffer therefore has one spare byte at its end.
static_assert(std::endian::native == std::endian::little);

// Y, Cb, Cr into 4-byte samples whose fourth byte is 0.
[[gnu::noinline]] void ExpandYCbCrRow(uint8_t* __restrict out, const uint8_t* __restrict in, unsigned width) {
    for (unsigned x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, in + 3 * x, 4);
        v &= 0x00ffffffu;
        std::memcpy(out + 4 * x, &v, 4);
    }
}

[[gnu::noinline]] void ExpandGrayRow(uint8_t* __restrict out, const uint8_t* __restrict in, unsigned width) {
    for (unsigned x = 0; x < width; ++x) {
        const uint32_t v = in[x] | 0x00808000u;
        std::memcpy(out + 4 * x, &v, 4);
    }
}

// One band of 16 picture rows (from `top` on) as libjpeg's raw planes for 4:2:0: Y as it is,
// Cb and Cr the means of 2 x 2 pixels with the bias 1, 2, 1, 2, ... along a row. Everything
// libjpeg's own preprocessing would give: columns past the picture repeat the last pixel and
// rows past it the last row, and chroma rows past the picture's chroma repeat its last row.
struct RawBand {
    const uint8_t* rows;
    int pitch, width, height;
    // With a row source the band's rows are first made into `rows` (16 rows a band, `pitch`
    // bytes apart), from which the band is then filled.
    const CJPEGEncoder::RowSource* source;
    unsigned lumaWidth, chromaWidth;  // samples per plane row libjpeg reads
    uint8_t* y[16];
    uint8_t* cb[8];
    uint8_t* cr[8];
};

[[gnu::noinline]] void FillRawBand(const RawBand& b, int top) {
    const int chromaRows = (b.height + 1) / 2;
    // Every row the band reads lies in [top, min(top + 16, height)): the rows past the picture
    // repeat its last one.
    const int first = b.source ? top : 0;
    if (b.source) b.source->fill(b.source->context, top, std::min(top + 16, b.height), const_cast<uint8_t*>(b.rows), b.pitch);
    auto row = [&](int r) {
        return b.rows + static_cast<size_t>(std::min(r, b.height - 1) - first) * static_cast<size_t>(b.pitch);
    };
    const int last = b.width - 1;
    for (int r = 0; r < 16; ++r) {
        const uint8_t* in = row(top + r);
        uint8_t* out = b.y[r];
        unsigned x = 0;
#if defined(__SSE2__)
        const __m128i low = _mm_set1_epi32(0xFF);
        for (; x + 16 <= static_cast<unsigned>(b.width); x += 16) {
            auto pick = [&](const uint8_t* p) {
                return _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), low),
                                       _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), low));
            };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(pick(in + 4 * x), pick(in + 4 * x + 32)));
        }
#endif
        for (; x < b.lumaWidth; ++x) out[x] = in[4 * std::min<int>(static_cast<int>(x), last)];
    }
    for (int g = 0; g < 8; ++g) {
        const int k = std::min(top / 2 + g, chromaRows - 1);
        const uint8_t* a = row(2 * k);
        const uint8_t* c = row(2 * k + 1);
        uint8_t* u = b.cb[g];
        uint8_t* v = b.cr[g];
        unsigned j = 0;
#if defined(__SSE2__)
        const __m128i low = _mm_set1_epi32(0xFF), ones = _mm_set1_epi16(1), bias = _mm_set1_epi32(0x00020001);
        // Column sums of 8 pixels of both rows for byte `at` of the samples, as words.
        auto columns = [&](const uint8_t* p, const uint8_t* q, int at) {
            auto bytes = [&](const uint8_t* s) {
                const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
                return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(x0, 8 * at), low), _mm_and_si128(_mm_srli_epi32(x1, 8 * at), low));
            };
            return _mm_add_epi16(bytes(p), bytes(q));
        };
        auto means = [&](const uint8_t* p, const uint8_t* q, int at) {  // 8 chroma values of 16 pixels
            const __m128i lo = _mm_madd_epi16(columns(p, q, at), ones), hi = _mm_madd_epi16(columns(p + 32, q + 32, at), ones);
            const __m128i sums = _mm_add_epi16(_mm_packs_epi32(lo, hi), bias);
            const __m128i m = _mm_srli_epi16(sums, 2);
            return _mm_packus_epi16(m, m);
        };
        for (; 2 * j + 16 <= static_cast<unsigned>(b.width); j += 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(u + j), means(a + 8 * j, c + 8 * j, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + j), means(a + 8 * j, c + 8 * j, 2));
        }
#endif
        for (; j < b.chromaWidth; ++j) {
            const int x0 = std::min<int>(static_cast<int>(2 * j), last), x1 = std::min<int>(static_cast<int>(2 * j + 1), last);
            const int bias = 1 + (j & 1);
            u[j] = static_cast<uint8_t>((a[4 * x0 + 1] + a[4 * x1 + 1] + c[4 * x0 + 1] + c[4 * x1 + 1] + bias) >> 2);
            v[j] = static_cast<uint8_t>((a[4 * x0 + 2] + a[4 * x1 + 2] + c[4 * x0 + 2] + c[4 * x1 + 2] + bias) >> 2);
        }
    }
}

// The steps that call into libjpeg. They hold no C++ objects with destructors, so the jump
// back from the error exit skips nothing; each returns false after such a jump.
bool StartHeader(JpegDecompressState& s, const void* data, int size) {
    if (setjmp(s.err.jump)) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    s.src.next_input_byte = static_cast<const JOCTET*>(data);
    s.src.bytes_in_buffer = static_cast<size_t>(size);
    s.cinfo.src = &s.src;
    jpeg_read_header(&s.cinfo, TRUE);
    return true;
}

bool CalcOutput(JpegDecompressState& s, int scale, J_COLOR_SPACE space) {
    if (setjmp(s.err.jump)) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    s.cinfo.scale_num = 1;
    s.cinfo.scale_denom = static_cast<unsigned>(scale >= 8 ? 8 : scale >= 4 ? 4 : scale >= 2 ? 2 : 1);
    s.cinfo.out_color_space = space;
    jpeg_calc_output_dimensions(&s.cinfo);
    return true;
}

// Decodes every row; `expand` turns the 3-byte (or gray) rows of libjpeg into 4-byte pixels.
bool RunDecode(JpegDecompressState& s, uint8_t* rows, int pitch, uint8_t* scratch, int expand) {
    if (setjmp(s.err.jump)) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    jpeg_start_decompress(&s.cinfo);
    const unsigned width = s.cinfo.output_width;
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        uint8_t* row = rows + static_cast<size_t>(s.cinfo.output_scanline) * static_cast<size_t>(pitch);
        JSAMPROW target = expand ? scratch : row;
        jpeg_read_scanlines(&s.cinfo, &target, 1);
        if (expand == 3)
            ExpandYCbCrRow(row, scratch, width);
        else if (expand == 1)
            ExpandGrayRow(row, scratch, width);
    }
    jpeg_finish_decompress(&s.cinfo);
    return true;
}

// Decodes every iMCU row (16 rows of Y, 8 of Cb and Cr) straight into the planes, and hands
// each one's picture rows on once the chroma row below it is in.
bool RunRawDecode(JpegDecompressState& s, JpegPlanes& p, JpegPlanesSink& sink) {
    if (setjmp(s.err.jump)) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    s.cinfo.raw_data_out = TRUE;
    jpeg_start_decompress(&s.cinfo);
    JSAMPROW y[16], cb[8], cr[8];
    JSAMPARRAY planes[3] = {y, cb, cr};
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        const int top = static_cast<int>(s.cinfo.output_scanline);
        for (int r = 0; r < 16; ++r) y[r] = p.Y(top + r);
        for (int r = 0; r < 8; ++r) cb[r] = p.Cb(top / 2 + r), cr[r] = p.Cr(top / 2 + r);
        jpeg_read_raw_data(&s.cinfo, planes, 16);
        if (top > 0) sink.Rows(p, top - 16, top);
    }
    const int last = (p.height - 1) / 16 * 16;
    jpeg_finish_decompress(&s.cinfo);
    sink.Rows(p, last, p.height);
    return true;
}

}  // namespace

namespace {

// The header of the picture, refused before any buffer is sized when it is too large.
void ReadCheckedHeader(JpegDecompressState& s, const void* data, int size, const char* function) {
    if (!StartHeader(s, data, size)) RaiseJpeg(function, s.err.message);
    const auto& c = s.cinfo;
    if (c.image_width > static_cast<unsigned>(kMaxJpegSide) || c.image_height > static_cast<unsigned>(kMaxJpegSide) ||
        int64_t{c.image_width} * c.image_height > kMaxJpegPixels) {
        jpeg_abort_decompress(&s.cinfo);
        RaiseJpeg(function, "picture too large");
    }
}

}  // namespace

CJPEGDecoder::CJPEGDecoder() : m_state(new JpegDecompressState) {
    InitErrors(m_state->err);
    m_state->cinfo.err = &m_state->err.pub;
    jpeg_create_decompress(&m_state->cinfo);
    m_state->src.init_source = SourceInit;
    m_state->src.fill_input_buffer = SourceFill;
    m_state->src.skip_input_data = SourceSkip;
    m_state->src.resync_to_restart = jpeg_resync_to_restart;
    m_state->src.term_source = SourceTerm;
}

CJPEGDecoder::~CJPEGDecoder() {
    jpeg_destroy_decompress(&m_state->cinfo);
    delete m_state;
}

void CJPEGDecoder::ReadHeader(const void* data, int size, int& width, int& height) {
    GetOutputSize(data, size, 1, width, height);
}

void CJPEGDecoder::GetOutputSize(const void* data, int size, int scaleDenominator, int& width, int& height) {
    if (!data || size <= 0) RaiseJpeg("ReadHeader", "no data");
    ReadCheckedHeader(*m_state, data, size, "ReadHeader");
    const auto& c = m_state->cinfo;
    if (!CalcOutput(*m_state, scaleDenominator, c.out_color_space)) RaiseJpeg("ReadHeader", m_state->err.message);
    width = static_cast<int>(c.output_width);
    height = static_cast<int>(c.output_height);
    jpeg_abort_decompress(&m_state->cinfo);
}

void CJPEGDecoder::Decode(const void* data, int size, void* rows, int rowsSize, int pitch, int scaleDenominator,
                          int colourSpace) {
    if (colourSpace < kJpegGray || colourSpace > kJpegYCbCr) RaiseJpeg("Decode", "unknown colour space");
    if (!data || size <= 0 || !rows) RaiseJpeg("Decode", "no data");
    JpegDecompressState& s = *m_state;
    ReadCheckedHeader(s, data, size, "Decode");
    const auto& c = s.cinfo;
    const bool grayPicture = c.jpeg_color_space == JCS_GRAYSCALE;
    J_COLOR_SPACE space = JCS_GRAYSCALE;
    int expand = 0;
    if (colourSpace == kJpegRGB) {
        space = (m_swap && c.jpeg_color_space == JCS_YCbCr) ? JCS_EXT_BGRX : JCS_EXT_RGBX;
    } else if (colourSpace == kJpegYCbCr) {
        if (grayPicture) {
            // A gray picture is Y with neutral chroma.
            space = JCS_GRAYSCALE;
            expand = 1;
        } else if (c.jpeg_color_space == JCS_YCbCr && c.num_components == 3) {
            // Taken as RGB, the samples pass through libjpeg unconverted, straight into 4-byte
            // pixels: one pass over the picture instead of two.
            s.cinfo.jpeg_color_space = JCS_RGB;
            space = JCS_EXT_RGBX;
        } else {
            space = JCS_YCbCr;
            expand = 3;
        }
    }
    if (!CalcOutput(s, scaleDenominator, space)) RaiseJpeg("Decode", s.err.message);
    const int64_t pixel = colourSpace == kJpegGray ? 1 : 4;
    const int64_t rowBytes = int64_t{c.output_width} * pixel;
    if (pitch < rowBytes || c.output_height == 0 ||
        int64_t{pitch} * (c.output_height - 1) + rowBytes > int64_t{rowsSize}) {
        jpeg_abort_decompress(&s.cinfo);
        RaiseJpeg("Decode", "picture larger than the target rows");
    }
    if (expand) m_row.resize(size_t{c.output_width} * 3 + 1);
    if (!RunDecode(s, static_cast<uint8_t*>(rows), pitch, m_row.data(), expand)) RaiseJpeg("Decode", s.err.message);
}

bool CJPEGDecoder::DecodePlanes(const void* data, int size, JpegPlanes& planes, JpegPlanesSink& sink) {
    // Header errors as ReadHeader reports them: callers read no header of their own first.
    if (!data || size <= 0) RaiseJpeg("ReadHeader", "no data");
    JpegDecompressState& s = *m_state;
    ReadCheckedHeader(s, data, size, "ReadHeader");
    const auto& c = s.cinfo;
    // libjpeg smooths chroma only when it has more than two columns; narrower pictures repeat it.
    const bool fits = c.jpeg_color_space == JCS_YCbCr && c.num_components == 3 && c.comp_info[0].h_samp_factor == 2 &&
                      c.comp_info[0].v_samp_factor == 2 && c.comp_info[1].h_samp_factor == 1 &&
                      c.comp_info[1].v_samp_factor == 1 && c.comp_info[2].h_samp_factor == 1 &&
                      c.comp_info[2].v_samp_factor == 1 && c.image_width >= 5 && c.image_height >= 1;
    if (!fits) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    planes.width = static_cast<int>(c.image_width);
    planes.height = static_cast<int>(c.image_height);
    planes.chromaWidth = (planes.width + 1) / 2;
    planes.chromaHeight = (planes.height + 1) / 2;
    // Whole macroblocks, and room past them that the vector kernels may read.
    const int mcuColumns = (planes.width + 15) / 16;
    planes.lumaStride = 16 * mcuColumns + 16;
    planes.chromaStride = 8 * mcuColumns + 16;
    planes.y.resize(size_t(planes.lumaStride) * 16 * JpegPlanes::kSlots);
    planes.cb.resize(size_t(planes.chromaStride) * 8 * JpegPlanes::kSlots);
    planes.cr.resize(planes.cb.size());
    try {
        sink.Begin(planes.width, planes.height);
    } catch (...) {
        jpeg_abort_decompress(&s.cinfo);
        throw;
    }
    if (!RunRawDecode(s, planes, sink)) {
        s.cinfo.raw_data_out = FALSE;
        RaiseJpeg("Decode", s.err.message);
    }
    s.cinfo.raw_data_out = FALSE;
    return true;
}

namespace {

bool ApplySetup(JpegCompressState& s, int width, int height, int quality, bool defaults) {
    if (setjmp(s.err.jump)) {
        jpeg_abort_compress(&s.cinfo);
        return false;
    }
    if (defaults) {
        s.cinfo.image_width = static_cast<JDIMENSION>(width);
        s.cinfo.image_height = static_cast<JDIMENSION>(height);
        s.cinfo.input_components = 4;
        s.cinfo.in_color_space = JCS_EXT_RGBX;
        jpeg_set_defaults(&s.cinfo);  // a YCbCr file: JFIF, components 1, 2, 3, 4:2:0
        // Our samples are Y, Cb, Cr already: declared RGB inside libjpeg they are taken from the
        // 4-byte rows unconverted, while the file keeps the layout the defaults gave it.
        s.cinfo.jpeg_color_space = JCS_RGB;
    }
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    return true;
}

// The layout that raw data fits: three components, Y at 2 x 2 and both chroma at 1 x 1.
bool IsRaw420(const jpeg_compress_struct& c) {
    return c.num_components == 3 && c.comp_info[0].h_samp_factor == 2 && c.comp_info[0].v_samp_factor == 2 &&
           c.comp_info[1].h_samp_factor == 1 && c.comp_info[1].v_samp_factor == 1 && c.comp_info[2].h_samp_factor == 1 &&
           c.comp_info[2].v_samp_factor == 1 && c.image_width > 0 && c.image_height > 0;
}

// With raw planes (bands filled by `band`, 16 rows a call) where `band` is set, else row by
// row; a row source makes the rows (into `scratch` a row at a time without raw planes).
bool RunEncode(JpegCompressState& s, const uint8_t* rows, int pitch, uint8_t* out, int capacity, int& length,
               RawBand* band, const CJPEGEncoder::RowSource* source, uint8_t* scratch) {
    if (setjmp(s.err.jump)) {
        jpeg_abort_compress(&s.cinfo);
        s.cinfo.raw_data_in = FALSE;
        return false;
    }
    s.dest.next_output_byte = out;
    s.dest.free_in_buffer = static_cast<size_t>(capacity);
    s.cinfo.dest = &s.dest;
    s.cinfo.raw_data_in = band ? TRUE : FALSE;
    jpeg_start_compress(&s.cinfo, TRUE);
    if (band) {
        JSAMPARRAY planes[3] = {band->y, band->cb, band->cr};
        const bool direct = band->source && band->source->planes &&
                            (band->source->planesAnySize || (band->width % 16 == 0 && band->height % 16 == 0));
        while (s.cinfo.next_scanline < s.cinfo.image_height) {
            const int top = static_cast<int>(s.cinfo.next_scanline);
            if (direct) band->source->planes(band->source->context, top, band->y, band->cb, band->cr);
            else FillRawBand(*band, top);
            jpeg_write_raw_data(&s.cinfo, planes, 16);
        }
    } else {
        while (s.cinfo.next_scanline < s.cinfo.image_height) {
            // libjpeg only reads the rows it is given.
            const int at = static_cast<int>(s.cinfo.next_scanline);
            JSAMPROW r = scratch;
            if (source) source->fill(source->context, at, at + 1, scratch, static_cast<int>(s.cinfo.image_width) * 4);
            else r = const_cast<uint8_t*>(rows) + static_cast<size_t>(at) * static_cast<size_t>(pitch);
            jpeg_write_scanlines(&s.cinfo, &r, 1);
        }
    }
    jpeg_finish_compress(&s.cinfo);
    s.cinfo.raw_data_in = FALSE;
    length = capacity - static_cast<int>(s.dest.free_in_buffer);
    return true;
}

}  // namespace

CJPEGEncoder::CJPEGEncoder() : m_state(new JpegCompressState) {
    InitErrors(m_state->err);
    m_state->cinfo.err = &m_state->err.pub;
    jpeg_create_compress(&m_state->cinfo);
    m_state->dest.init_destination = DestInit;
    m_state->dest.empty_output_buffer = DestEmpty;
    m_state->dest.term_destination = DestTerm;
}

CJPEGEncoder::~CJPEGEncoder() {
    jpeg_destroy_compress(&m_state->cinfo);
    delete m_state;
}

void CJPEGEncoder::Setup(int width, int height, int quality) {
    if (width < 0 || height < 0) RaiseJpeg("Setup", "negative size");
    m_width = width;
    m_height = height;
    m_quality = quality;
    if (!ApplySetup(*m_state, width, height, quality, true)) RaiseJpeg("Setup", m_state->err.message);
}

void CJPEGEncoder::SetQuality(int quality) {
    m_quality = quality;
    if (!ApplySetup(*m_state, m_width, m_height, quality, false)) RaiseJpeg("SetQuality", m_state->err.message);
}

void CJPEGEncoder::Encode(const void* rows, int rowsSize, int pitch, void* out, int capacity, int& length) {
    if (!rows || !out || capacity <= 0) RaiseJpeg("Encode", "no buffer");
    const int64_t rowBytes = int64_t{m_width} * 4;
    if (m_height > 0 && (pitch < rowBytes || int64_t{pitch} * (m_height - 1) + rowBytes > int64_t{rowsSize}))
        RaiseJpeg("Encode", "input smaller than the configured picture");
    Compress(static_cast<const uint8_t*>(rows), pitch, nullptr, out, capacity, length);
}

void CJPEGEncoder::Encode(const RowSource& source, void* out, int capacity, int& length) {
    if (!source.fill || !out || capacity <= 0) RaiseJpeg("Encode", "no buffer");
    Compress(nullptr, 0, &source, out, capacity, length);
}

void CJPEGEncoder::Compress(const uint8_t* rows, int pitch, const RowSource* source, void* out, int capacity, int& length) {
    m_state->err.outputFull = false;
    int written = 0;
    // 4:2:0 goes to libjpeg as planes made here, 16 rows a call, in place of its scalar copy
    // of each sample and its own downsampling: the same file.
    RawBand band{};
    RawBand* raw = nullptr;
    const jpeg_compress_struct& c = m_state->cinfo;
    const size_t madePitch = size_t{static_cast<unsigned>(m_width)} * 4;
    if (source) m_made.resize(std::max<size_t>(madePitch, 4) * (IsRaw420(c) ? 16 : 1));
    if (IsRaw420(c)) {
        band.rows = source ? m_made.data() : rows;
        band.pitch = source ? static_cast<int>(madePitch) : pitch, band.width = m_width, band.height = m_height;
        band.source = source;
        band.chromaWidth = (static_cast<unsigned>(m_width + 1) / 2 + 7) / 8 * 8;
        band.lumaWidth = 2 * band.chromaWidth;
        m_raw.resize(size_t{band.lumaWidth} * 16 + size_t{band.chromaWidth} * 16);
        uint8_t* p = m_raw.data();
        for (auto& r : band.y) r = p, p += band.lumaWidth;
        for (auto& r : band.cb) r = p, p += band.chromaWidth;
        for (auto& r : band.cr) r = p, p += band.chromaWidth;
        raw = &band;
    }
    if (!RunEncode(*m_state, rows, pitch, static_cast<uint8_t*>(out), capacity, written, raw, source, m_made.data())) {
        if (m_state->err.outputFull) KWLIB_RAISE(CException, kJpegSource, "Encode", kMsgOutputFull);
        RaiseJpeg("Encode", m_state->err.message);
    }
    length = written;
}

}  // namespace kwlib
