#pragma once
// Layered frames: a frame of video format 0 (MJPEG1), 2 (MJPEG1DIFF) or 4 (SIMPLEMJPEG1DIFF) split
// into four layer frames of growing detail, and any leading run of them joined back into a frame the
// decoders read (the missing layers count as zero coefficients). Formats 1 and 3 have no layers.
//
// A layer frame is a 32-byte header (u32 1, u32 its size, 8 unwritten bytes, u32 4 layers, u32 its
// index, u32 the video format, 4 unwritten bytes) and its payload. Layer 0 carries the frame header,
// a difference frame's block list, the stream header and the stream's first layer; layer k its
// layer k + 1. An MJPEG1DIFF frame's layers carry both streams' (base first) and layer 0 its block
// map; joined, the streams lie one after the other and the section lengths shrink with them.
//
// Every size and offset is checked against the blocks before a byte is copied: a frame whose layers
// do not lie one after the other inside its stream, or layer frames whose sizes disagree with their
// blocks or with the stream header they carry, raise ERange and make nothing.
#include "legacy/lib1x/base/Runtime.h"

namespace NCompress::NKWVideoCodec {

// 4 for formats 0, 2 and 4, 0 for 1 and 3; EException "Invalid codec id in getlayercount" otherwise.
int GetLayerCount(const NBase::CKWMem& frame);
// The four layers' coded bytes (the block list or map counts with layer 0); formats 1 and 3 leave
// `sizes` as it was.
void GetLayerSizes(const NBase::CKWMem& frame, int sizes[4]);
// Four new layer frames the caller owns, and 4; 0 for formats 1 and 3 with `layers` untouched.
int DecomposeToLayers(const NBase::CKWMem& frame, NBase::CKWMem* layers[4]);
// The frame of the first `count` (1 to 4) layers, 128 zero bytes of slack after it.
void ComposeFromLayers(NBase::CKWMem& output, NBase::CKWMem* const* layers, int count);

} // namespace NCompress::NKWVideoCodec

// The host's exports, at global scope and outside the export frame: library exceptions leave them
// as they are.
int GetLayerCount_Host(NBase::CKWMem* frame);
void GetLayerSizes_Host(NBase::CKWMem* frame, int* sizes);
void ComposeFromLayers_Host(NBase::CKWMem* output, NBase::CKWMem** layers, int count);
int DecomposeToLayers_Host(NBase::CKWMem* frame, NBase::CKWMem** layers);
