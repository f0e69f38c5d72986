#pragma once
// Compressed answers: requests that ask servers for zlib-compressed answers, and the unpacking of
// such answers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/KWClasses.h"
#include "platform/SysUtils.h"

namespace kw {

// A compressed answer that is corrupt, truncated or larger than a packet may be.
KW_DECLARE_EXCEPTION(EKWInvalidCompressedData, Exception);

// The switch that suppresses compression requests (video monitoring with bandwidth limit -1).
extern std::atomic<bool> GDontRequestCompressions;
// The largest inflated answer accepted: a packet's limit.
inline constexpr size_t kMaxInflatedResponseSize = 64u * 1024 * 1024;

// Inflates a complete zlib stream in 32768-byte steps. A corrupt or truncated stream, or one
// that inflates beyond AMaxSize, raises EKWInvalidCompressedData.
std::vector<uint8_t> InflateZLibStream(const void* AData, size_t ASize,
                                       size_t AMaxSize = kMaxInflatedResponseSize);

// Unless suppressed, adds "__Compressions" = ["ZLib"] to the request (creating it when absent).
void AddRequestCompressions(IKWDataPtr& AData);
// A response whose "__Compression" is "ZLib" is replaced by the tree inflated from its "Data";
// any other response stays. A bad compressed response raises EKWInvalidCompressedData (or the
// tree reader's error for bytes that are no tree).
void UnpackCompressedResponse(IKWDataPtr& AData);

}  // namespace kw
