/*
 * Turns a video format number into a coder and decodes frames through a decoder slot that the
 * caller keeps. DecodeFrame reads the format from the frame, fills an empty slot through
 * CreateDecoder or swaps a mismatched decoder, then hands the frame to Process. New decoders copy
 * their pixel format from a process-wide atomic, and Configure changes it afterwards per decoder.
 */
#include "main/lib/codec/codec.h"

#include <atomic>

#include "main/lib/base/logger.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/lib/codec/videodecoder_mjpeg.h"
#include "main/lib/codec/videodecoder_mjpeg_diff_old.h"
#include "main/lib/codec/videodecoder_mjpeg_old.h"
#include "main/lib/codec/videoencoder_mjpeg_diff.h"

namespace kwlib {

namespace {
std::atomic<int> g_defaultPixelFormat{kPixelFormatYUV};
std::atomic<bool> g_defaultBGR{false};
}  // namespace

// The type is checked before the read, and `value` is written only on success, so a caller can
// pass a variable that already holds its default.
bool ReadConfigInt(const CData& configuration, Token key, int& value) {
    const int at = configuration.Find(key);
    if (at < 0 || configuration.At(at).value.GetType() != CData::dtInt32) return false;
    value = configuration.At(at).value.GetInt32();
    return true;
}

bool ReadConfigBool(const CData& configuration, Token key, bool& value) {
    const int at = configuration.Find(key);
    if (at < 0 || configuration.At(at).value.GetType() != CData::dtBool) return false;
    value = configuration.At(at).value.GetBool();
    return true;
}

CVideoDecoderBase::CVideoDecoderBase() : m_pixelFormat(g_defaultPixelFormat.load(std::memory_order_relaxed)) {}

void CVideoDecoderBase::Configure(const CData& configuration) {
    int scale = 0;
    if (ReadConfigInt(configuration, tk::ScaleDown, scale)) {
        // Other factors would size images that libjpeg's 1/1, 1/2, 1/4, 1/8 output overruns.
        if (scale == 1 || scale == 2 || scale == 4 || scale == 8)
            m_requestedScaleDown = scale;
        else
            KWLIB_LOG(1, kCodecSource, "Configure: ScaleDown %i refused (1, 2, 4 or 8)", scale);
    }
    // The result is ignored on purpose: without a matching item m_pixelFormat keeps its value. The
    // number is stored without a range check.
    ReadConfigInt(configuration, tk::PixelFormat, m_pixelFormat);
}

void CVideoDecoderBase::SetDefaultPixelFormat(int format) { g_defaultPixelFormat.store(format); }
void CVideoDecoderBase::SetDefaultBGR(bool bgr) { g_defaultBGR.store(bgr); }
int CVideoDecoderBase::GetDefaultPixelFormat() { return g_defaultPixelFormat.load(); }
bool CVideoDecoderBase::GetDefaultBGR() { return g_defaultBGR.load(); }

// The caller owns the result. Two of these formats can only be decoded; CreateEncoder gives null
// for them.
CVideoDecoderBase* CreateDecoder(int videoFormat) {
    switch (videoFormat) {
        case kVideoFormatMJPEGOld: return new CVideoDecoderMJPEG_OLD;
        case kVideoFormatMJPEG: return new CVideoDecoderMJPEG;
        case kVideoFormatMJPEGDiffOld: return new CVideoDecoderMJPEGDIFF_OLD;
        case kVideoFormatMJPEGDiff: return new CVideoDecoderMJPEGDIFF;
        default: break;
    }
    KWLIB_LOG(1, kCodecSource, "CreateDecoder: Unknown video format %i", videoFormat);
    return nullptr;
}

CVideoEncoderBase* CreateEncoder(int videoFormat) {
    switch (videoFormat) {
        case kVideoFormatMJPEG: return new CVideoEncoderMJPEG;
        case kVideoFormatMJPEGDiff: return new CVideoEncoderMJPEGDIFF;
        default: break;
    }
    KWLIB_LOG(1, kCodecSource, "CreateEncoder: Unknown video format %i", videoFormat);
    return nullptr;
}

bool DecodeFrame(CVideoDecoderBase*& decoderSlot, CKWImage& image, CKWMem& frame) {
    const int format = GetVideoFormat(frame);
    if (!decoderSlot) {
        decoderSlot = CreateDecoder(format);
        if (!decoderSlot) {
            KWLIB_LOG(1, kCodecSource, "DecodeFrame: invalid video format: (%i)", format);
            return false;
        }
    }
    // The replacement is created before the old decoder is deleted, so an unknown format leaves
    // the slot with a working decoder. Settings are not carried over: after a change of format the
    // new decoder has the defaults until the caller configures it.
    if (decoderSlot->GetVideoFormat() != format) {
        CVideoDecoderBase* replacement = CreateDecoder(format);
        if (!replacement) {
            KWLIB_LOG(1, kCodecSource, "DecodeFrame: invalid video format: (%i)", format);
            return false;
        }
        delete decoderSlot;
        decoderSlot = replacement;
    }
    decoderSlot->Process(image, frame);
    return true;
}

}  // namespace kwlib
