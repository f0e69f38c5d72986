#pragma once
// Export files of a camera that has privacy zones this user may not see through. Its recorded
// blocks show the zones, so none of them is written: each frame is decoded, its picture taken as
// the frame hands it out (masked, see TKWVideoFrame: the one place the zones are filled) and
// encoded again. Cameras without such zones keep the recorded blocks byte for byte.
//
// Not thread-safe: one exporter's thread encodes.

#include <cstdint>
#include <deque>

#include "clientcommon/export/KWBaseAVWriter.h"
#include "clientcommon/media/KWAVCodec.h"
#include "clientcommon/media/KWVideoFrame.h"

namespace kw {

// True when the pictures AFrame hands out have zones filled in, so its recorded block must not
// leave. Raises when the masks cannot be read (the frame would not hand out a picture either).
bool FrameIsMasked(const IKWVideoFramePtr& AFrame);

// The masked picture of a frame as the system's own MJPEG frame (format 3 behind the 112-byte
// header, encoded by the support library), a key frame of its own: what the records of AVI and
// ZKC files of a masked camera hold.
IKWMemPtr MaskedOwnCodecFrame(const IKWVideoFramePtr& AFrame);

// Masked pictures as H.264 for MP4 files: libx264 at constant quality close to a camera's stream,
// one access unit per picture at once (no reordering, no look-ahead), so every frame keeps its
// time and its place; IDR pictures exactly where the source has key frames, none elsewhere.
class TKWMaskedH264Encoder {
public:
    // libx264's constant rate factor and preset.
    static constexpr int kCRF = 20;
    static constexpr const char* kPreset = "veryfast";

    TKWMaskedH264Encoder() = default;
    TKWMaskedH264Encoder(const TKWMaskedH264Encoder&) = delete;
    TKWMaskedH264Encoder& operator=(const TKWMaskedH264Encoder&) = delete;

    // AFrame's masked picture as an access unit in the "FRM" wrapper of vfCustomVideoH264 (an IDR
    // picture with its parameter sets where AFrame is a key frame), with AFrame's time. A frame
    // given again gets the bytes it got before. A difference frame before the first key frame
    // has nothing to refer to: it gets no data (writers drop such frames). Raises
    // EAVWriterException when the picture cannot be had or encoded.
    TKWExportVideoFrame Encode(const IKWVideoFramePtr& AFrame);
    // The same for a picture given directly (the frame's flags and time beside it).
    TKWExportVideoFrame EncodePicture(const IKWImagePtr& APicture, bool AKeyFrame, TUTCTime AImageTime);

    int64_t PicturesEncoded() const { return FPictures; }

private:
    void Open(int32_t AWidth, int32_t AHeight);

    TAVCodecContextPtr FContext;
    TAVFramePtr FPicture;
    int64_t FPictures = 0;
    bool FStarted = false;
    // A key frame's picture is still to come (B-frames): the next picture begins a group.
    bool FKeyPending = false;
    // The latest frames encoded, so that a frame delivered again is the same picture.
    std::deque<TKWExportVideoFrame> FRecent;
};

}  // namespace kw
