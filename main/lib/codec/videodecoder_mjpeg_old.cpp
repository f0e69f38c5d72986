#include "main/lib/codec/videodecoder_mjpeg_old.h"

#include <cstring>
#include <limits>

#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/oldmjpeg_decode.h"
#include "main/lib/codec/oldmjpeg_entropy.h"
#include "main/lib/codec/video_frame_header.h"

namespace kwlib {

namespace {
constexpr const char* kOldDecoderSource = "main/target/windll/codec/videodecoder_mjpeg_old";
}  // namespace

void DecodeOldMJPEGImage(CKWImage& out, int format, uint32_t width, uint32_t height, int s, const uint8_t* payload,
                         int64_t size, const char* source, int line) {
    if (format < kPixelFormatRGB || format > kPixelFormatUYVY)
        RaiseException<CException>("Invalid pixelformat", "Process", source, line);
    // Configure admits only these; anything else would leave the image unwritten.
    if (s != 1 && s != 2 && s != 4 && s != 8) KWLIB_RAISE(CException, source, "Process", kMsgInvalidRange);
    constexpr uint32_t kMax = std::numeric_limits<int32_t>::max();
    if (width > kMax || height > kMax) KWLIB_RAISE(CException, source, "Process", kMsgInvalidRange);
    // The payload must describe the frame's macroblocks; this also bounds the image that a
    // hostile header could ask for by what the payload can carry.
    const OldMJPEGPayloadHeader ph = OldMJPEGPayloadHeader::Read(payload, size);
    CheckOldMJPEGPayload(ph, size);
    if (width / 16 != uint32_t(ph.width) / 16 || height / 16 != uint32_t(ph.height) / 16)
        KWLIB_RAISE(CException, source, "Process", kMsgInvalidRange);
    // The streams are decoded before the picture is made: what the payload really holds, not
    // what its header claims, decides whether a picture of that size is worth its memory.
    OldMJPEGStream streams[6];
    if (ph.width / 16 > 0 && ph.height / 16 > 0) DecodeOldMJPEGStreams(streams, ph, payload, size, s);
    CKWImage decoded;
    decoded.CreateBySizeInPixels(format, static_cast<int>(width / static_cast<uint32_t>(s)),
                                 static_cast<int>(height / static_cast<uint32_t>(s)));
    // Pixels outside the payload's whole macroblocks are not decoded; they must not show what
    // the new buffer held.
    CKWImageImplBase& impl = *decoded.GetImpl();
    const int64_t mbPixels = 16 / s;
    const bool uncovered = int64_t{ph.width} / 16 * mbPixels < impl.GetDxInPixels() ||
                           int64_t{ph.height} / 16 * mbPixels < impl.GetDyInPixels();
    if (uncovered && impl.GetPtr() && impl.GetRowSize() > 0) {
        for (int y = 0; y < impl.GetDy(); ++y) std::memset(impl.GetPtr(0, y), 0, size_t(impl.GetRowSize()));
    }
    if (!DecodeOldMJPEGFrame(impl, s, payload, size, streams))
        KWLIB_RAISE(CException, source, "Process", "Unknown quantisation mode");
    out = std::move(decoded);
}

void CVideoDecoderMJPEG_OLD::Configure(const CData& configuration) {
    CVideoDecoderBase::Configure(configuration);
    m_scaleDown = m_requestedScaleDown;
}

void CVideoDecoderMJPEG_OLD::Process(CKWImage& image, CKWMem& frame) {
    const CVideoFrameHeader h = CVideoFrameHeader::Read(frame);
    const auto* payload = reinterpret_cast<const uint8_t*>(frame.GetPtr(CVideoFrameHeader::kSize));
    DecodeOldMJPEGImage(image, m_pixelFormat, h.width, h.height, m_scaleDown, payload,
                        int64_t{frame.GetSize()} - CVideoFrameHeader::kSize, kOldDecoderSource, 35);
}

}  // namespace kwlib
