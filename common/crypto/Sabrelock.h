#pragma once
// Access to LibTomCrypt: the algorithm registrations every crypto class relies on, the secure
// random generator and the crypto exception classes.
//
// LibTomCrypt is set up once per process, on first use: libtommath becomes its math provider and
// MD5, SHA-1, SPRNG, RIPEMD-160 and SOBER-128 are registered, in that order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/SysUtils.h"

namespace kw {

using TBytes = std::vector<uint8_t>;

KW_DECLARE_EXCEPTION(ECryptException, Exception);
KW_DECLARE_EXCEPTION(ERSAException, ECryptException);
KW_DECLARE_EXCEPTION(ESoberException, ECryptException);

// Raise the two library errors with their fixed texts.
[[noreturn]] void RaiseRSAError();
[[noreturn]] void RaiseSoberError();

namespace sabrelock {

// Registration indices of the five algorithms (process-wide, fixed after the first call).
struct TAlgorithmIndices {
    int MD5 = -1;
    int SHA1 = -1;
    int SPRNG = -1;
    int RMD160 = -1;
    int Sober128 = -1;
};

// Sets LibTomCrypt up on first call (thread-safe) and returns the indices.
const TAlgorithmIndices& Indices();

// Fills the buffer from the system's cryptographic generator; raises ECryptException when the
// generator delivers fewer bytes than asked for.
void SprngRead(void* buffer, size_t count);
TBytes SprngBytes(size_t count);

}  // namespace sabrelock
}  // namespace kw
