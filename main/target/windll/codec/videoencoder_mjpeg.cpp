#include "main/target/windll/codec/videoencoder_mjpeg.h"

#include <cstdio>
#include <cstring>

#include "main/lib/base/image_convert/image_convert_toyuv_impl.h"
#include "main/lib/base/pixel_format.h"
#include "main/target/windll/codec/video_frame_header.h"

namespace kwlib {

namespace {
constexpr const char* kEncoderSource = "main/target/windll/codec/videoencoder_mjpeg";
// Growth limit of the output buffer: far beyond any real picture at quality 100.
constexpr int64_t kMaxBytesPerPixel = 8;
}  // namespace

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
    m_buffer.SetSize(m_width * m_height * 2);
}

void CVideoEncoderMJPEG::Configure(const CData& configuration) {
    CAutoLock lock(m_mutex);
    ConfigureJpeg(configuration);
}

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
            if (std::strstr(e.what(), CJPEGEncoder::kMsgOutputFull) == nullptr ||
                grown > pixels * kMaxBytesPerPixel + 65536)
                throw;
            m_buffer.SetSize(static_cast<int>(grown));
        }
    }
}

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
        const TCImageView<TTRGB>& view = ViewOf<TTRGB>(*yuv.GetImpl());
        const CJPEGEncoder::RowSource rows{[](const void* context, int first, int end, uint8_t* out, int pitch) {
                                               const auto& v = *static_cast<const TCImageView<TTRGB>*>(context);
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
                                               TCImageView<TTYUV> band;
                                               band.ptr = reinterpret_cast<TTYUV*>(out);
                                               band.stride = pitch / static_cast<int>(sizeof(TTYUV));
                                               band.dx = 16 * v.dx, band.dy = end - first;
                                               convert::Block420RowsToYUV(v, band, first, end);
                                           },
                                           &view};
        m_length = Compress(yuv, &rows);
    } else {
        m_length = Compress(yuv);
    }
    out.SetSize(m_length + CVideoFrameHeader::kSize);
    CVideoFrameHeader h;
    h.version = 3;
    h.totalSize = static_cast<uint32_t>(out.GetSize());
    h.headerSize = CVideoFrameHeader::kSize;
    h.timeStamp = static_cast<uint64_t>(options.timeStamp);
    h.videoFormat = kVideoFormatMJPEG;
    h.width = static_cast<uint32_t>(m_width);
    h.height = static_cast<uint32_t>(m_height);
    h.quality = static_cast<uint16_t>(m_quality);
    h.Write(out.GetPtr());
    std::memcpy(out.GetPtr(CVideoFrameHeader::kSize), m_buffer.GetPtr(), static_cast<size_t>(m_length));
}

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
