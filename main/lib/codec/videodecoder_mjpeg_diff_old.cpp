/*
 * Rebuilds pictures from whole key frames and from difference frames that carry only changed
 * blocks. A key frame's picture becomes both the result and the base; a difference frame decodes
 * its blocks as one strip and pastes them over the base into a separate output. Base, factor and
 * the caller's image are written only after decoding has succeeded, so a refused frame leaves them
 * as they were.
 */
#include "main/lib/codec/videodecoder_mjpeg_diff_old.h"

#include <cstdio>

#include "main/lib/base/debug_output.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/oldmjpeg_decode.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/lib/codec/videodecoder_mjpeg_old.h"

namespace kwlib {

namespace {
constexpr const char* kDiffOldSource = "main/target/windll/codec/videodecoder_mjpeg_diff_old";

[[noreturn]] void Raise(const char* message) { KWLIB_RAISE(CException, kDiffOldSource, "Process", message); }
}  // namespace

void CVideoDecoderMJPEGDIFF_OLD::Configure(const CData& configuration) { CVideoDecoderBase::Configure(configuration); }

void CVideoDecoderMJPEGDIFF_OLD::Process(CKWImage& image, CKWMem& frame) {
    const CVideoFrameHeader h = CVideoFrameHeader::Read(frame);
    const bool key = h.difference == 0;
    // Strip and base must share one factor, so a difference frame uses the one its base was made
    // with, not a newer request.
    const int s = key ? m_requestedScaleDown : m_scaleDown;
    // Compared after scaling: at factor 2 a 48 x 32 header needs a 24 x 16 base.
    if (!key && m_baseValid &&
        (h.width / uint32_t(s) != uint32_t(m_base.GetDxInPixels()) ||
         h.height / uint32_t(s) != uint32_t(m_base.GetDyInPixels()))) {
        DebugOutputF("[MJPEGDIFF] the frame and decoder dimensions differ: %ix%i <-> %ix%i\n", int(h.width),
                    int(h.height), m_base.GetDxInPixels(), m_base.GetDyInPixels());
        Raise("the frame and decoder dimensions differ");
    }
    if (h.videoFormat != kVideoFormatMJPEGDiffOld) {
        DebugOutputF("[MJPEGDIFF] the frame wasn't compressed with the STDMJPEGDIFF-codec!\n");
        Raise(kMsgWrongFormat);
    }
    // Summed in 64 bits, so that a huge list size cannot wrap round and pass the check below.
    const int64_t listEnd = int64_t{CVideoFrameHeader::kSize} + h.listSize;
    if (listEnd > frame.GetSize()) Raise(kMsgInvalidRange);
    const auto* payload = reinterpret_cast<const uint8_t*>(frame.GetPtr(static_cast<int>(listEnd)));
    const int64_t payloadSize = frame.GetSize() - listEnd;

    if (key) {
        CKWImage decoded;
        DecodeOldMJPEGImage(decoded, m_pixelFormat, h.width, h.height, s, payload, payloadSize, kDiffOldSource, 73);
        m_scaleDown = s;
        m_base.Copy(decoded);
        m_baseValid = true;
        image = std::move(decoded);
        return;
    }
    // A base that no key frame has written holds no picture to assemble over.
    if (!m_baseValid) Raise("Difference frame without a key frame");
    // With no changed blocks the payload is not decoded at all.
    if (h.changedBlocks < 1) {
        image.Copy(m_base);
        return;
    }
    if (h.blockSize <= 0) Raise(kMsgInvalidRange);
    m_blocks.clear();
    CChangedBlockList::Read(frame.GetPtr(CVideoFrameHeader::kSize), static_cast<int>(h.listSize), m_blocks);
    // The strip holds the changed blocks side by side, in the base's format and factor.
    const uint64_t stripWidth = uint64_t(uint32_t(h.changedBlocks)) * uint32_t(h.blockSize);
    CKWImage strip;
    // Two blocks of size 16 make a 32 x 16 strip. A width beyond 31 bits is passed as 0xffffffff,
    // which the decoder refuses, instead of being cut to a small, plausible one.
    DecodeOldMJPEGImage(strip, m_base.GetPixelFormat(), stripWidth > 0x7fffffffu ? 0xffffffffu : uint32_t(stripWidth),
                        uint32_t(h.blockSize), s, payload, payloadSize, kDiffOldSource, 109);
    CKWImage output;
    PasteBlocks(m_base, strip, output, m_blocks, kFrameKindReplace, s);
    image = std::move(output);
}

}  // namespace kwlib
