// The connection-data reader on any input: with a first byte of 0 the rest is a text for the
// Base64 and envelope layers; otherwise it is the tree stream an opened envelope holds, taken
// apart as the reader does. Every input either reads or fails with an exception.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/crypto/KWCrypto.h"
#include "platform/Classes.h"
#include "tools/encrypter/ConnectionData.h"

namespace {

const kw::TKWCrypKey& Key() {
    static const kw::TKWCrypKey key = [] {
        kw::TKWRSA k = kw::TKWRSA::MakeKey(2048);
        return kw::TKWCrypKey{k.GetPublicKey(), k.GetPrivateKey()};
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (velmarck::DecodeBase64Lenient(velmarck::EncodeBase64Lines(rest)) != rest) std::abort();
    try {
        if (data[0] == 0) {
            (void)velmarck::OpenConnectionText(rest, Key());
        } else {
            kw::TMemoryStream stream(std::vector<uint8_t>(rest.begin(), rest.end()));
            kw::IKWDataPtr tree = kw::CreateKWDataFromStream(stream);
            (void)velmarck::ReadConnectionTree(*tree);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
