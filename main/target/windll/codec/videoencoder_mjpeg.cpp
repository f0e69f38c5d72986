#include "main/target/windll/codec/videoencoder_mjpeg.h"

#include <cstdio>
#include <cstring>

#include "main/lib/base/image_convert/image_convert_common.h"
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

int CVideoEncoderMJPEG::Compress(const CKWImage& yuv, CJPEGEncoder::RowConvert convert) {
    const int64_t pixels = int64_t{m_encoder->GetWidth()} * m_encoder->GetHeight();
    const int64_t rowsSize = int64_t{yuv.GetScanlineSize()} * yuv.GetDy();
    for (;;) {
        try {
            int length = 0;
            m_encoder->Encode(yuv.GetPtrAs<void>(), static_cast<int>(rowsSize), yuv.GetScanlineSize(), convert,
                              m_buffer.GetPtr(), m_buffer.GetSize(), length);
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
    CKWImage yuv;
    // RGB is converted pixel by pixel, so 16 rows at a time as they are compressed give the
    // same samples as a converted copy of the whole picture, without writing and reading one.
    const bool rgb = image.GetPixelFormat() == kPixelFormatRGB;
    if (rgb) yuv.ConvertOrMap(kPixelFormatRGB, image);
    else yuv.ConvertOrMap(kPixelFormatYUV, image);
    if (yuv.GetDxInPixels() != m_width || yuv.GetDyInPixels() != m_height)
        KWLIB_RAISE(CException, kEncoderSource, "Encode", kMsgInvalidRange);
    m_length = Compress(yuv, rgb ? &convert::RGBRowToYUV : nullptr);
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
