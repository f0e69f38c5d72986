/*
 * Converts the video frame header to and from its little-endian bytes and handles whole frames
 * around it. Frames of the two legacy formats can be split into four layer blocks and joined again
 * from the first one to four of them; layer 0 carries the frame header, changed-block list and
 * payload header, so it is needed for any result. Both directions check all sizes before they
 * copy. The last two functions summarise a header for decoders and put a header in front of a
 * plain JPEG.
 */
#include "main/lib/codec/video_frame_header.h"

#include <climits>
#include <cstring>

#include "main/lib/base/exception.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/jpeg_coder.h"

namespace kwlib {

namespace {

constexpr int kLayerHeaderSize = 32;
constexpr int kPayloadHeaderSize = 112;

// Takes the name of the public function, so the report names the call that failed and not this
// helper.
[[noreturn]] void RaiseRange(const char* function) {
    KWLIB_RAISE(CException, kCodecHeaderSource, function, kMsgInvalidRange);
}

// Where the legacy payload header of a layered frame lies, and what its layer fields say.
struct LayeredFrame {
    int listSize = 0;       // E
    int payloadHeader = 0;  // 112 + E
    uint32_t offsets[4] = {};
    uint32_t sizes[4] = {};
};

// The list size E counts only for format-4 difference frames.
int ListSizeOf(const uint8_t* header) {
    // A stored size of 2^31 or more turns negative in the cast, and ReadLayered refuses it.
    if (GetLE16(header + CVideoFrameHeader::kOffVideoFormat) == kVideoFormatMJPEGDiffOld &&
        GetLE16(header + CVideoFrameHeader::kOffDifference) == 1)
        return static_cast<int>(GetLE32(header + CVideoFrameHeader::kOffListSize));
    return 0;
}

// False when the frame header, the list and the payload header do not all fit in `size` bytes.
bool ReadLayered(const uint8_t* bytes, int size, LayeredFrame& out) {
    // Must come first, since ListSizeOf reads inside the frame header.
    if (size < CVideoFrameHeader::kSize) return false;
    const int64_t e = ListSizeOf(bytes);
    // Summed in 64 bits, so a huge list size cannot wrap round and pass the test.
    if (e < 0 || int64_t{CVideoFrameHeader::kSize} + e + kPayloadHeaderSize > size) return false;
    out.listSize = static_cast<int>(e);
    out.payloadHeader = CVideoFrameHeader::kSize + out.listSize;
    const uint8_t* ph = bytes + out.payloadHeader;
    for (int k = 0; k < 4; ++k) {
        // Offsets count from the payload header, not from the start of the frame.
        out.offsets[k] = GetLE32(ph + 64 + 4 * k);
        out.sizes[k] = GetLE32(ph + 80 + 4 * k);
    }
    return true;
}

bool IsLayeredFormat(int format) { return format == kVideoFormatMJPEGOld || format == kVideoFormatMJPEGDiffOld; }

// The block size at +4 includes these 32 bytes. ComposeFromLayers reads it and the format at +24
// back; the format is sign-extended from 16 bits. Bytes without a field stay zero.
void WriteLayerHeader(uint8_t* at, int blockSize, int index, int format) {
    std::memset(at, 0, kLayerHeaderSize);
    PutLE32(at + 0, 1);
    PutLE32(at + 4, static_cast<uint32_t>(blockSize));
    PutLE32(at + 16, 4);
    PutLE32(at + 20, static_cast<uint32_t>(index));
    PutLE32(at + 24, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(format))));
}

}  // namespace

// Does no size check: the caller guarantees kSize readable bytes. The overload for a memory block
// makes that check.
CVideoFrameHeader CVideoFrameHeader::Read(const void* bytes) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    CVideoFrameHeader h;
    h.version = GetLE32(b + kOffVersion);
    h.totalSize = GetLE32(b + kOffTotalSize);
    h.headerSize = GetLE32(b + kOffHeaderSize);
    h.timeStamp = GetLE64(b + kOffTimeStamp);
    h.videoFormat = GetLE16(b + kOffVideoFormat);
    h.difference = GetLE16(b + kOffDifference);
    h.reference = GetLE16(b + kOffReference);
    h.wrappedJpeg = GetLE16(b + kOffWrappedJpeg);
    h.width = GetLE32(b + kOffWidth);
    h.height = GetLE32(b + kOffHeight);
    h.quality = GetLE16(b + kOffQuality);
    h.blockSize = static_cast<int16_t>(GetLE16(b + kOffBlockSize));
    h.stripOffset = GetLE32(b + kOffStripOffset);
    h.frameKind = GetLE32(b + kOffFrameKind);
    h.changedBlocks = static_cast<int32_t>(GetLE32(b + kOffChangedBlocks));
    h.listSize = GetLE32(b + kOffListSize);
    h.stripSize = GetLE32(b + kOffStripSize);
    return h;
}

CVideoFrameHeader CVideoFrameHeader::Read(const CKWMem& frame) {
    if (frame.GetSize() < kSize) RaiseRange("CVideoFrameHeader::Read");
    return Read(frame.GetPtr());
}

void CVideoFrameHeader::Write(void* bytes) const {
    auto* b = static_cast<uint8_t*>(bytes);
    // Bytes that belong to no field are written as zero, so equal headers give equal bytes.
    std::memset(b, 0, kSize);
    PutLE32(b + kOffVersion, version);
    PutLE32(b + kOffTotalSize, totalSize);
    PutLE32(b + kOffHeaderSize, headerSize);
    PutLE64(b + kOffTimeStamp, timeStamp);
    PutLE16(b + kOffVideoFormat, videoFormat);
    PutLE16(b + kOffDifference, difference);
    PutLE16(b + kOffReference, reference);
    PutLE16(b + kOffWrappedJpeg, wrappedJpeg);
    PutLE32(b + kOffWidth, width);
    PutLE32(b + kOffHeight, height);
    PutLE16(b + kOffQuality, quality);
    PutLE16(b + kOffBlockSize, static_cast<uint16_t>(blockSize));
    PutLE32(b + kOffStripOffset, stripOffset);
    PutLE32(b + kOffFrameKind, frameKind);
    PutLE32(b + kOffChangedBlocks, static_cast<uint32_t>(changedBlocks));
    PutLE32(b + kOffListSize, listSize);
    PutLE32(b + kOffStripSize, stripSize);
}

// The -1 for a short frame is not a layered format, so the layer functions below treat such a
// frame as having no layers.
int GetVideoFormat(const CKWMem& frame) {
    if (frame.GetSize() < CVideoFrameHeader::kSize) return -1;
    return GetLE16(frame.GetPtr() + CVideoFrameHeader::kOffVideoFormat);
}

int GetLayerCount(const CKWMem& frame) { return IsLayeredFormat(GetVideoFormat(frame)) ? 4 : 0; }

// Leaves sizes untouched for other formats and for frames too short for their headers, so the
// caller should set them beforehand.
void GetLayerSizes(const CKWMem& frame, int sizes[4]) {
    if (!IsLayeredFormat(GetVideoFormat(frame))) return;
    LayeredFrame lf;
    if (!ReadLayered(reinterpret_cast<const uint8_t*>(frame.GetPtr()), frame.GetSize(), lf)) return;
    // The list travels in layer 0 and is counted there; the frame and payload headers are not.
    sizes[0] = static_cast<int>(lf.sizes[0]) + lf.listSize;
    for (int k = 1; k < 4; ++k) sizes[k] = static_cast<int>(lf.sizes[k]);
}

// Returns 4, or 0 with layers untouched for other formats. The caller owns the four blocks and
// deletes them.
int DecomposeToLayers(const CKWMem& frame, CKWMem* layers[4]) {
    const int format = GetVideoFormat(frame);
    if (!IsLayeredFormat(format)) return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.GetPtr());
    const int size = frame.GetSize();
    LayeredFrame lf;
    if (!ReadLayered(bytes, size, lf)) RaiseRange("DecomposeToLayers");
    // The bytes from the payload header to the end of the frame, which is the range the offsets
    // can address.
    const int64_t room = size - lf.payloadHeader;
    for (int k = 0; k < 4; ++k)
        if (int64_t{lf.offsets[k]} + lf.sizes[k] > room) RaiseRange("DecomposeToLayers");
    // Layer 0 repeats the headers and the list and adds its own 32 bytes, so it can pass the int
    // limit even though the frame itself does not.
    const int64_t size0 = int64_t{kLayerHeaderSize} + kPayloadHeaderSize + lf.payloadHeader + lf.sizes[0];
    if (size0 > 0x7fffffff) RaiseRange("DecomposeToLayers");

    // Collected here first, so that a failed allocation frees the earlier blocks and the caller's
    // array is not changed.
    CKWMem* made[4] = {};
    try {
        const uint8_t* ph = bytes + lf.payloadHeader;
        for (int k = 0; k < 4; ++k) {
            // For layer 0 the prefix is everything from the frame start to the end of the payload
            // header.
            const int prefix = k == 0 ? lf.payloadHeader + kPayloadHeaderSize : 0;
            const int blockSize = kLayerHeaderSize + prefix + static_cast<int>(lf.sizes[k]);
            made[k] = new CKWMem(blockSize);
            auto* out = reinterpret_cast<uint8_t*>(made[k]->GetPtr());
            WriteLayerHeader(out, blockSize, k, format);
            std::memcpy(out + kLayerHeaderSize, bytes, static_cast<std::size_t>(prefix));
            std::memcpy(out + kLayerHeaderSize + prefix, ph + lf.offsets[k], lf.sizes[k]);
        }
    } catch (...) {
        for (CKWMem* m : made) delete m;
        throw;
    }
    for (int k = 0; k < 4; ++k) layers[k] = made[k];
    return 4;
}

// Takes the first count layers, in order of their place in the array. Stored offsets are kept as
// they are, so they hold in the result only if the layers lay back to back, in order, directly
// after the payload header of the split frame.
void ComposeFromLayers(CKWMem& out, CKWMem* const layers[], int count) {
    if (count < 1 || count > 4 || !layers) RaiseRange("ComposeFromLayers");
    for (int k = 0; k < count; ++k) {
        if (!layers[k] || layers[k]->GetSize() < kLayerHeaderSize) RaiseRange("ComposeFromLayers");
        // The size in the block header decides, not the size of the memory block, which may be
        // larger; the rest is ignored.
        const uint32_t blockSize = GetLE32(layers[k]->GetPtr() + 4);
        if (blockSize < kLayerHeaderSize || blockSize > static_cast<uint32_t>(layers[k]->GetSize()))
            RaiseRange("ComposeFromLayers");
    }
    const auto* l0 = reinterpret_cast<const uint8_t*>(layers[0]->GetPtr());
    // Other formats return without touching out.
    if (!IsLayeredFormat(static_cast<int32_t>(GetLE32(l0 + 24)))) return;
    const int data0 = static_cast<int>(GetLE32(l0 + 4)) - kLayerHeaderSize;
    LayeredFrame lf;
    if (!ReadLayered(l0 + kLayerHeaderSize, data0, lf)) RaiseRange("ComposeFromLayers");
    // Layer 0 carries the headers, the list and exactly its own layer data.
    if (int64_t{lf.payloadHeader} + kPayloadHeaderSize + lf.sizes[0] != data0) RaiseRange("ComposeFromLayers");
    // Added in 64 bits, because four valid blocks can together exceed an int.
    int64_t total = 0;
    for (int k = 0; k < count; ++k) total += GetLE32(layers[k]->GetPtr() + 4) - kLayerHeaderSize;
    if (total > 0x7fffffff) RaiseRange("ComposeFromLayers");

    // l0 still points into layers[0], so out must be a separate block.
    out.SetSize(static_cast<int>(total));
    auto* o = reinterpret_cast<uint8_t*>(out.GetPtr());
    std::memcpy(o, l0 + kLayerHeaderSize, static_cast<std::size_t>(data0));
    std::size_t at = static_cast<std::size_t>(data0);
    for (int k = 1; k < count; ++k) {
        const std::size_t n = GetLE32(layers[k]->GetPtr() + 4) - kLayerHeaderSize;
        std::memcpy(o + at, layers[k]->GetPtr() + kLayerHeaderSize, n);
        at += n;
    }
    // Missing layers: their stream offsets say "absent".
    uint8_t* ph = o + lf.payloadHeader;
    // With count = 2 this clears +36 and +32 and keeps +28, the stream of layer 1. No other header
    // field changes, so the total size in the frame header remains that of the full frame.
    if (count < 4) PutLE32(ph + 36, 0);
    if (count < 3) PutLE32(ph + 32, 0);
    if (count < 2) PutLE32(ph + 28, 0);
}

}  // namespace kwlib

namespace kwlib {

// The caller passes its own file and function names, and a failure is reported under them.
CFrameInfo ReadFrameInfo(const void* data, int64_t size, const char* file, const char* function) {
    if (!data || size < CVideoFrameHeader::kSize) KWLIB_RAISE(CException, file, function, kMsgInvalidRange);
    const auto* b = static_cast<const uint8_t*>(data);
    CFrameInfo info;
    info.width = static_cast<int32_t>(GetLE32(b + CVideoFrameHeader::kOffWidth));
    info.height = static_cast<int32_t>(GetLE32(b + CVideoFrameHeader::kOffHeight));
    info.videoFormat = static_cast<int16_t>(GetLE16(b + CVideoFrameHeader::kOffVideoFormat));
    info.differenceFlag = static_cast<int16_t>(GetLE16(b + CVideoFrameHeader::kOffDifference));
    info.keyFlag = static_cast<int16_t>(GetLE16(b + CVideoFrameHeader::kOffReference));
    // This format stores a frame kind of its own; a zero there with the difference flag set counts
    // as kind 1. For the other formats the flag is the kind.
    if (info.videoFormat == kVideoFormatMJPEGDiff) {
        info.frameKind = static_cast<int32_t>(GetLE32(b + CVideoFrameHeader::kOffFrameKind));
        if (info.frameKind == 0 && info.differenceFlag == 1) info.frameKind = 1;
    } else {
        info.frameKind = info.differenceFlag;
    }
    const uint32_t headerSize = GetLE32(b + CVideoFrameHeader::kOffHeaderSize);
    // A header size below 64 or beyond the data falls back to 64: with 3000 bytes, both 0 and 5000
    // give 64.
    info.payloadOffset = headerSize < 64 || headerSize > size ? 64 : static_cast<int32_t>(headerSize);
    return info;
}

CKWMem WrapJpegFrame(const void* jpeg, int32_t size, const char* file, const char* function) {
    // Keeps the additions of the header size below from overflowing.
    if (size > INT32_MAX - CVideoFrameHeader::kSize) KWLIB_RAISE(CException, file, function, kMsgInvalidRange);
    int width = 0, height = 0;
    // Comes before the allocation, so data the decoder refuses costs no block; it also supplies
    // the picture size for the header.
    CJPEGDecoder().ReadHeader(jpeg, size, width, height);  // refuses null and size <= 0
    CVideoFrameHeader header;
    header.version = 2;
    header.totalSize = static_cast<uint32_t>(size + CVideoFrameHeader::kSize);
    header.headerSize = CVideoFrameHeader::kSize;
    header.videoFormat = kVideoFormatMJPEG;
    header.wrappedJpeg = 1;
    header.width = static_cast<uint32_t>(width);
    header.height = static_cast<uint32_t>(height);
    CKWMem block(size + CVideoFrameHeader::kSize);
    header.Write(block.GetPtr());
    // The JPEG is copied byte for byte, without recoding.
    std::memcpy(block.GetPtr() + CVideoFrameHeader::kSize, jpeg, static_cast<std::size_t>(size));
    return block;
}

}  // namespace kwlib
