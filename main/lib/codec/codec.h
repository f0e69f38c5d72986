// The codec's two abstract classes, their factories by video format, and DecodeFrame, which
// keeps a caller's decoder matched to the format of the frames it is fed.
//
// Decoders are not synchronised (one stream, one thread at a time). Each encoder serialises its
// Configure and Encode with its own recursive mutex. Errors are CException; a decoder stays
// usable after any rejected frame.
#pragma once
#include <cstdint>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/base/synchron_pthread.h"

namespace kwlib {

// The codec's errors name the source files of the library's released builds, where the codec sat
// under main/target/windll/: hosts and logs know them by those names, so they stay.
inline constexpr const char* kCodecSource = "main/target/windll/codec/codec";

// Typed configuration reads: true (and `value` set) only for an item of exactly that type.
bool ReadConfigInt(const CData& configuration, Token key, int& value);
bool ReadConfigBool(const CData& configuration, Token key, bool& value);

class CVideoDecoderBase {
public:
    CVideoDecoderBase();
    virtual ~CVideoDecoderBase() = default;
    CVideoDecoderBase(const CVideoDecoderBase&) = delete;
    CVideoDecoderBase& operator=(const CVideoDecoderBase&) = delete;

    // Decodes one frame into image (its implementation is replaced).
    virtual void Process(CKWImage& image, CKWMem& frame) = 0;
    // "ScaleDown" (1, 2, 4 or 8; other values are logged and refused, keeping the current one)
    // and "PixelFormat".
    virtual void Configure(const CData& configuration);
    virtual int GetVideoFormat() const = 0;

    int GetRequestedScaleDown() const { return m_requestedScaleDown; }
    int GetEffectiveScaleDown() const { return m_scaleDown; }
    int GetPixelFormat() const { return m_pixelFormat; }

    // Process-wide defaults that decoders constructed afterwards copy.
    static void SetDefaultPixelFormat(int format);
    static void SetDefaultBGR(bool bgr);
    static int GetDefaultPixelFormat();
    static bool GetDefaultBGR();

protected:
    int m_requestedScaleDown = 1;
    int m_scaleDown = 1;
    int m_pixelFormat;
};

struct CVideoEncodeOptions {
    int64_t timeStamp = 0;
    bool forceKeyFrame = false;
    // Format 7's 1/8-size gray picture of the input; null makes the encoder compute one.
    CKWImage* thumbnail = nullptr;
};

class CVideoEncoderBase {
public:
    CVideoEncoderBase() = default;
    virtual ~CVideoEncoderBase() = default;
    CVideoEncoderBase(const CVideoEncoderBase&) = delete;
    CVideoEncoderBase& operator=(const CVideoEncoderBase&) = delete;

    virtual void Encode(CKWMem& out, const CKWImage& image, CVideoEncodeOptions& options) = 0;
    virtual void Configure(const CData& configuration) = 0;
    virtual int GetVideoFormat() const = 0;
    virtual void SetQuality(int quality) = 0;

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

protected:
    int m_width = 16;
    int m_height = 16;
    CMutex m_mutex{CMutex::kRecursive};
};

// New unconfigured coders; an unknown format is logged and gives null.
CVideoDecoderBase* CreateDecoder(int videoFormat);
CVideoEncoderBase* CreateEncoder(int videoFormat);
// Decodes one frame, creating or replacing the slot's decoder as the frame's format requires.
// False (logged) for a format no decoder handles; Process's exceptions pass through.
bool DecodeFrame(CVideoDecoderBase*& decoderSlot, CKWImage& image, CKWMem& frame);

}  // namespace kwlib
