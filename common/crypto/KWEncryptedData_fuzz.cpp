// Fuzzes the envelope opener: raw input, and a valid envelope patched by the input (which reaches
// the enciphered length fields and the tag check behind the key unwrapping).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/crypto/KWCrypto.h"
#include "common/crypto/KWEncryptedData.h"

namespace {

struct TFixture {
    kw::TKWCrypKey Key;
    kw::TBytes Envelope;
    size_t BodyStart = 0;
    TFixture() {
        kw::TKWRSA rsa = kw::TKWRSA::MakeKey(1024);
        Key = {rsa.GetPublicKey(), rsa.GetPrivateKey()};
        Envelope = kw::SealEncryptedData(kw::TBytes{1, 2, 3}, Key, 3, 4);
        BodyStart = 12 + 128;
    }
};

TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFixture& f = Fixture();
    if (size == 0) return 0;
    if (data[0] & 1) {
        kw::OpenEncryptedData(data + 1, size - 1, f.Key);
        return 0;
    }
    // Byte 1 picks where the patch starts (within the body), byte 2 how much to cut or keep, the
    // rest is XORed in.
    kw::TBytes env = f.Envelope;
    if (size >= 3) {
        size_t start = f.BodyStart + data[1] % (env.size() - f.BodyStart);
        for (size_t i = 3; i < size && start + i - 3 < env.size(); ++i) env[start + i - 3] ^= data[i];
        if (data[2] & 0x80) env.resize(env.size() - (data[2] & 0x7F) % env.size());
    }
    kw::OpenEncryptedData(env, f.Key);
    return 0;
}
