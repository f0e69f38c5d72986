// libjpeg behind the two small interfaces the codec needs: decoding a JPEG held in memory into
// 1-byte or 4-byte pixel rows, and compressing 4-byte Y, Cb, Cr rows into a memory buffer.
//
// libjpeg's error exit never unwinds through libjpeg's C frames: it jumps back (longjmp) into
// the wrapper call that set it up, which aborts the libjpeg object (ready for the next picture)
// and then raises CException from C++. Warnings are silent. The memory source never reads past
// the bytes it is given: running out of data before the last row is an error; only a missing
// final end-of-image marker is tolerated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kwlib {

struct JpegDecompressState;
struct JpegCompressState;

// Colour spaces of CJPEGDecoder::Decode.
enum JpegColourSpace : int { kJpegGray = 1, kJpegRGB = 2, kJpegYCbCr = 3 };

inline constexpr const char* kJpegSource = "main/target/windll/codec/jpeg_coder";
// Pictures larger than this (per side, or in pixels) are refused before any buffer is sized.
inline constexpr int kMaxJpegSide = 65500;
inline constexpr int64_t kMaxJpegPixels = int64_t{8192} * 8192;

// A 4:2:0 picture as libjpeg's inverse DCT leaves it: Y at full size, Cb and Cr at half size
// (rounded up) in each direction, `stride` bytes a row. Only three rows of macroblocks are kept,
// in turn: Y(row), Cb(row) and Cr(row) hold the rows of the last three decoded.
struct JpegPlanes {
    static constexpr int kSlots = 3;
    int width = 0, height = 0;
    int chromaWidth = 0, chromaHeight = 0;
    int lumaStride = 0, chromaStride = 0;
    std::vector<uint8_t> y, cb, cr;
    static int LumaSlotRow(int row) { return (row >> 4) % kSlots * 16 + (row & 15); }
    static int ChromaSlotRow(int row) { return (row >> 3) % kSlots * 8 + (row & 7); }
    uint8_t* Y(int row) { return y.data() + static_cast<size_t>(LumaSlotRow(row)) * lumaStride; }
    uint8_t* Cb(int row) { return cb.data() + static_cast<size_t>(ChromaSlotRow(row)) * chromaStride; }
    uint8_t* Cr(int row) { return cr.data() + static_cast<size_t>(ChromaSlotRow(row)) * chromaStride; }
    const uint8_t* Y(int row) const { return const_cast<JpegPlanes*>(this)->Y(row); }
    const uint8_t* Cb(int row) const { return const_cast<JpegPlanes*>(this)->Cb(row); }
    const uint8_t* Cr(int row) const { return const_cast<JpegPlanes*>(this)->Cr(row); }
};

// Takes the picture from the planes as they are decoded.
class JpegPlanesSink {
public:
    virtual ~JpegPlanesSink() = default;
    // Before the first row; may raise (nothing is decoded then).
    virtual void Begin(int width, int height) = 0;
    // Picture rows [first, end) are complete, with the chroma rows around them; must not raise.
    virtual void Rows(const JpegPlanes& planes, int first, int end) noexcept = 0;
};

class CJPEGDecoder {
public:
    CJPEGDecoder();
    virtual ~CJPEGDecoder();
    CJPEGDecoder(const CJPEGDecoder&) = delete;
    CJPEGDecoder& operator=(const CJPEGDecoder&) = delete;

    // The picture's own width and height.
    virtual void ReadHeader(const void* data, int size, int& width, int& height);
    // The width and height that Decode writes at this scale denominator (1, 2, 4 or 8; larger
    // values decode at 1/8): the picture's size divided, rounded up.
    void GetOutputSize(const void* data, int size, int scaleDenominator, int& width, int& height);
    // Decodes the whole picture into rows that are `pitch` bytes apart; the pixel size is 1
    // for gray, else 4. Raises before writing when the output does not fit in rowsSize bytes.
    virtual void Decode(const void* data, int size, void* rows, int rowsSize, int pitch, int scaleDenominator,
                        int colourSpace);
    // Decodes a YCbCr picture with 2 x 2 luminance and 1 x 1 chroma sampling, at least 5 pixels
    // wide, at full scale through `planes` into the sink, and returns true; returns false,
    // decoding nothing, for any other picture. Raises as ReadHeader does on the header, then as
    // Decode does; the sink may then have taken some rows.
    bool DecodePlanes(const void* data, int size, JpegPlanes& planes, JpegPlanesSink& sink);
    // Blue, green, red order for RGB output from YCbCr pictures.
    virtual void SetSwapRGB(bool swap) { m_swap = swap; }
    void SetBGR(bool swap) { m_swap = swap; }
    bool GetSwapRGB() const { return m_swap; }

private:
    JpegDecompressState* m_state;
    std::vector<uint8_t> m_row;
    bool m_swap = false;
};

class CJPEGEncoder {
public:
    CJPEGEncoder();
    virtual ~CJPEGEncoder();
    CJPEGEncoder(const CJPEGEncoder&) = delete;
    CJPEGEncoder& operator=(const CJPEGEncoder&) = delete;

    // Input of width x height 4-byte Y, Cb, Cr pixels; libjpeg's defaults, then its quality
    // scaling with baseline tables.
    virtual void Setup(int width, int height, int quality);
    // Compresses height rows, `pitch` bytes apart, into out (capacity bytes). Raises when the
    // rows do not fit in rowsSize, and when the compressed picture would exceed the capacity
    // (nothing is written past it).
    virtual void Encode(const void* rows, int rowsSize, int pitch, void* out, int capacity, int& length);
    // A picture of the configured size made on request: `fill` writes its rows [first, end) as
    // 4-byte Y, Cb, Cr, `pitch` bytes apart; it must not raise.
    // `planes`, where set, makes a band of libjpeg's 4:2:0 planes straight away instead (16 Y
    // rows and 8 Cb and Cr rows of the picture from row `top` on, each as wide as the picture's
    // samples; only pictures of whole 16 x 16 blocks): it must give what compressing the rows of
    // `fill` would.
    // `planesAnySize`: `planes` takes pictures of any size too, filling the band as libjpeg's
    // preprocessing would (rows past the picture repeat its last row, chroma rows past its
    // chroma the last chroma row, columns up to the next multiple of 16 the last pixel).
    struct RowSource {
        void (*fill)(const void* context, int first, int end, uint8_t* out, int pitch);
        const void* context;
        void (*planes)(const void* context, int top, uint8_t* const* y, uint8_t* const* cb, uint8_t* const* cr) = nullptr;
        bool planesAnySize = false;
    };
    // The same from a row source, 16 rows at a time into a buffer that stays in the caches: the
    // same file as compressing the whole picture made first, without writing and reading it.
    void Encode(const RowSource& source, void* out, int capacity, int& length);
    virtual void SetQuality(int quality);
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetQuality() const { return m_quality; }

    // The message of the error raised when the output buffer is too small.
    static constexpr const char* kMsgOutputFull = "JPEG output buffer too small";

private:
    JpegCompressState* m_state;
    void Compress(const uint8_t* rows, int pitch, const RowSource* source, void* out, int capacity, int& length);

    std::vector<uint8_t> m_raw;   // one band of raw planes
    std::vector<uint8_t> m_made;  // one band of rows from a row source
    int m_width = 0;
    int m_height = 0;
    int m_quality = 75;
};

}  // namespace kwlib
