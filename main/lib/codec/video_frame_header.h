// The 112-byte header in front of every compressed frame, the video-format numbers, and the
// layered form of the two legacy formats (0 and 4).
//
// All fields are little-endian. Readers check the block's length before touching a field: a
// frame shorter than the header has no video format (GetVideoFormat gives -1), and the layer
// operations refuse offsets, sizes and counts that do not lie inside the blocks they are given.
#pragma once
#include <cstdint>

#include "main/lib/base/kwmem.h"

namespace kwlib {

enum VideoFormat : int {
    kVideoFormatMJPEGOld = 0,
    kVideoFormatMJPEG = 3,
    kVideoFormatMJPEGDiffOld = 4,
    kVideoFormatMJPEGDiff = 7,
};

// Frame kinds of format 7.
enum FrameKind : int {
    kFrameKindKey = 0,
    kFrameKindReplace = 3,
    kFrameKindDifference = 4,
    kFrameKindReference = 5,
};

inline constexpr const char* kCodecHeaderSource = "main/target/windll/codec/video_frame_header";

// Little-endian field access on raw bytes (no alignment assumed).
inline uint16_t GetLE16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t GetLE32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
inline uint64_t GetLE64(const void* p) {
    return uint64_t{GetLE32(p)} | (uint64_t{GetLE32(static_cast<const uint8_t*>(p) + 4)} << 32);
}
inline void PutLE16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE64(void* p, uint64_t v) {
    PutLE32(p, static_cast<uint32_t>(v));
    PutLE32(static_cast<uint8_t*>(p) + 4, static_cast<uint32_t>(v >> 32));
}

class CVideoFrameHeader {
public:
    static constexpr int kSize = 112;
    // Field offsets.
    static constexpr int kOffVersion = 0, kOffTotalSize = 4, kOffHeaderSize = 8, kOffTimeStamp = 16,
                         kOffVideoFormat = 24, kOffDifference = 26, kOffReference = 28, kOffWrappedJpeg = 30,
                         kOffWidth = 32, kOffHeight = 36, kOffQuality = 64, kOffBlockSize = 66,
                         kOffStripOffset = 68, kOffFrameKind = 72, kOffChangedBlocks = 84, kOffListSize = 88,
                         kOffStripSize = 92;

    uint32_t version = 0;
    uint32_t totalSize = 0;
    uint32_t headerSize = 0;
    uint64_t timeStamp = 0;
    uint16_t videoFormat = 0;
    uint16_t difference = 0;
    uint16_t reference = 0;
    uint16_t wrappedJpeg = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t quality = 0;
    int16_t blockSize = 0;
    uint32_t stripOffset = 0;
    uint32_t frameKind = 0;
    int32_t changedBlocks = 0;
    uint32_t listSize = 0;
    uint32_t stripSize = 0;

    // Reads the fields from 112 bytes.
    static CVideoFrameHeader Read(const void* bytes);
    // Reads the header of a frame; "Invalid range" when the block is shorter than the header.
    static CVideoFrameHeader Read(const CKWMem& frame);
    // Clears all 112 bytes, then writes the fields.
    void Write(void* bytes) const;
};

// The 16-bit video format at offset 24, or -1 for a block shorter than the header.
int GetVideoFormat(const CKWMem& frame);
// 4 for formats 0 and 4, else 0.
int GetLayerCount(const CKWMem& frame);
// Formats 0 and 4: the four layer sizes (layer 0 including the changed-block list of a format-4
// difference frame). Other formats, and frames whose headers do not fit in the block, leave
// `sizes` untouched.
void GetLayerSizes(const CKWMem& frame, int sizes[4]);
// Formats 0 and 4: four new blocks in layers[0..3] (owned by the caller), returns 4. Other
// formats: nothing, returns 0. A frame whose header, list or layers lie outside the block
// raises "Invalid range" and creates nothing.
int DecomposeToLayers(const CKWMem& frame, CKWMem* layers[4]);
// Joins `count` (1..4) layer blocks, layer 0 first, into one frame of exactly the bytes they
// carry. Layer 0 of another format leaves `out` untouched; a count outside 1..4, a missing
// layer or layer blocks shorter than their headers claim raise "Invalid range".
void ComposeFromLayers(CKWMem& out, CKWMem* const layers[], int count);

// What the frame-information exports report of a header. The base flag (frameKind) of format 7
// is the u32 at 72, 1 when that is 0 on a difference frame; of other formats the difference flag.
// The payload starts at the header size, or at 64 when that is below 64 or past the frame.
struct CFrameInfo {
    int32_t width, height, videoFormat, differenceFlag, keyFlag, frameKind;
    int32_t payloadOffset;
};
// "Invalid range", raised for (file, function), for a frame shorter than the header.
CFrameInfo ReadFrameInfo(const void* data, int64_t size, const char* file, const char* function);

// A bare JPEG picture of `size` bytes as a format-3 frame: the 112-byte header with the picture's
// size read by libjpeg, then the picture unchanged. Failures raise for (file, function).
CKWMem WrapJpegFrame(const void* jpeg, int32_t size, const char* file, const char* function);

}  // namespace kwlib
