#pragma once
// How the codec drives the IJG JPEG library: failures become library exceptions, compressed bytes go
// to a growing buffer and are read from a bounded one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace NCompress::NKWVideoCodec {

inline constexpr const char* kJpegLibraryError = "There was an error in the standard jpeg library!\n";

// An error manager with the library's message routines and an exit that resets the object and
// throws NBase::EException kJpegLibraryError.
void SetupJpegErrorManager(jpeg_error_mgr& manager);

// Reads `length` bytes at `data`. Reads past the end see an end-of-image marker and skips are
// clamped to the bytes left, so a truncated stream fails cleanly instead of reading on.
void SetJpegMemorySource(j_decompress_ptr cinfo, const uint8_t* data, size_t length);

// Writes into `buffer`, growing it as the library fills it; the size written is the buffer's size
// after jpeg_finish_compress.
void SetJpegVectorDestination(j_compress_ptr cinfo, std::vector<uint8_t>& buffer);

} // namespace NCompress::NKWVideoCodec
