/*
 * Sets up LibTomCrypt once per process and draws random bytes from its system generator. SprngRead
 * goes through Indices first, so the setup has run before any bytes are drawn.
 */
#include "common/crypto/Sabrelock.h"

#include <mutex>

#define LTM_DESC
#include <tomcrypt.h>

namespace kw {

void RaiseRSAError() { throw ERSAException("Error with RSA"); }
void RaiseSoberError() { throw ESoberException("Error with Sober"); }

namespace sabrelock {

namespace {

// The register functions return -1 when their table has no free slot.
int CheckedIndex(int index, const char* what) {
    if (index < 0) throw ECryptException(std::string("Cannot register ") + what);
    return index;
}

}  // namespace

const TAlgorithmIndices& Indices() {
    // If a registration throws, the static stays uninitialised and the next call runs the whole
    // setup again.
    static const TAlgorithmIndices indices = [] {
        ltc_mp = ltm_desc;
        TAlgorithmIndices r;
        r.MD5 = CheckedIndex(register_hash(&md5_desc), "MD5");
        r.SHA1 = CheckedIndex(register_hash(&sha1_desc), "SHA-1");
        r.SPRNG = CheckedIndex(register_prng(&sprng_desc), "SPRNG");
        r.RMD160 = CheckedIndex(register_hash(&rmd160_desc), "RIPEMD-160");
        r.Sober128 = CheckedIndex(register_prng(&sober128_desc), "SOBER-128");
        return r;
    }();
    return indices;
}

void SprngRead(void* buffer, size_t count) {
    Indices();
    auto* out = static_cast<unsigned char*>(buffer);
    if (count == 0) return;
    // SPRNG keeps no state of its own, so a null state is accepted. A short read throws instead of
    // leaving part of the buffer unfilled.
    if (sprng_read(out, count, nullptr) != count) throw ECryptException("The secure random generator failed");
}

TBytes SprngBytes(size_t count) {
    TBytes bytes(count);
    SprngRead(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace sabrelock
}  // namespace kw
