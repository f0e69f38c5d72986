#include "common/crypto/KWEncryptedData.h"

#include <cstring>

#include "common/crypto/KWCrypto.h"

namespace kw {

namespace {

constexpr size_t kEnvelopeKeyBits = 256;
constexpr uint32_t kTagLength = kHMACSize;

template <class T>
void PutLE(TBytes& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

template <class T>
T GetLE(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = T(v | T(p[i]) << (8 * i));
    return v;
}

// Reads the envelope front to back; every read fails once the input is exhausted.
class TReader {
public:
    TReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    size_t Remaining() const { return FSize - FPos; }
    bool Take(size_t count, const uint8_t*& out) {
        if (count > Remaining()) return false;
        out = FData + FPos;
        FPos += count;
        return true;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// Deciphers and authenticates the six enciphered fields as they are read.
class TPlainFields {
public:
    TPlainFields(TReader& reader, TKWDecryptor& decryptor, TKWHMAC& hmac)
        : FReader(reader), FDecryptor(decryptor), FHMAC(hmac) {}

    template <class T>
    bool Length(T& value) {
        uint8_t buf[sizeof(T)];
        if (!Field(buf, sizeof(T))) return false;
        value = GetLE<T>(buf);
        return value <= FReader.Remaining();
    }
    bool Field(uint8_t* out, size_t count) {
        const uint8_t* p = nullptr;
        if (!FReader.Take(count, p)) return false;
        if (count == 0) return true;
        std::memcpy(out, p, count);
        FDecryptor.DecryptData(out, count);
        FHMAC.Process(out, count);
        return true;
    }

private:
    TReader& FReader;
    TKWDecryptor& FDecryptor;
    TKWHMAC& FHMAC;
};

bool SameTag(const uint8_t* a, const uint8_t* b, size_t n) {
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

TBytes SealEncryptedData(const TBytes& data, const TKWCrypKey& key) {
    uint16_t random = 0;
    sabrelock::SprngRead(&random, sizeof random);
    uint16_t pad1 = uint16_t(64 + random % 2048);
    return SealEncryptedData(data, key, pad1, uint16_t(kEnvelopePadTotal - pad1));
}

TBytes SealEncryptedData(const TBytes& data, const TKWCrypKey& key, uint16_t pad1, uint16_t pad2) {
    if (key.FPublic.empty()) RaiseRSAError();
    if (data.size() > UINT32_MAX) throw ECryptException("Data too large for an envelope");
    // The pads only hide the data's length and position; they carry no secret.
    TBytes pads = sabrelock::SprngBytes(size_t(pad1) + pad2);

    // The plain form of the six enciphered fields, in order.
    TBytes body;
    body.reserve(2 + pads.size() + 4 + data.size() + 2);
    PutLE<uint16_t>(body, pad1);
    body.insert(body.end(), pads.begin(), pads.begin() + pad1);
    PutLE<uint32_t>(body, uint32_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    PutLE<uint16_t>(body, pad2);
    body.insert(body.end(), pads.begin() + pad1, pads.end());

    TKWEncryptor encryptor{int(kEnvelopeKeyBits)};
    encryptor.SetRSAPublicKey(key.FPublic);
    const TBytes& wrapped = encryptor.GetCryptedKey();

    uint8_t tag[kHMACSize];
    TKWHMAC::Process(encryptor.GetKey().data(), encryptor.GetKey().size(), tag, body.size(), body.data());
    encryptor.EncryptData(body.data(), body.size());

    TBytes out(EncryptedHeaderID, EncryptedHeaderID + 4);
    out.reserve(sizeof(TEncryptedHeader) + 4 + wrapped.size() + body.size() + 4 + kHMACSize);
    PutLE<uint32_t>(out, kEncryptedVersion);
    PutLE<uint32_t>(out, uint32_t(wrapped.size()));
    out.insert(out.end(), wrapped.begin(), wrapped.end());
    out.insert(out.end(), body.begin(), body.end());
    PutLE<uint32_t>(out, kTagLength);
    out.insert(out.end(), tag, tag + kHMACSize);
    return out;
}

std::optional<TBytes> OpenEncryptedData(const uint8_t* envelope, size_t size, const TKWCrypKey& key, size_t* consumed) {
    try {
        TReader reader(envelope, size);
        const uint8_t* p = nullptr;
        if (!reader.Take(sizeof(TEncryptedHeader), p) || std::memcmp(p, EncryptedHeaderID, 4) != 0 ||
            GetLE<uint32_t>(p + 4) != kEncryptedVersion)
            return std::nullopt;
        if (!reader.Take(4, p)) return std::nullopt;
        uint32_t wrappedLength = GetLE<uint32_t>(p);
        if (wrappedLength == 0 || !reader.Take(wrappedLength, p)) return std::nullopt;
        if (key.FPrivate.empty()) return std::nullopt;
        TKWDecryptor decryptor(key.FPrivate);
        decryptor.SetCryptedKey(TBytes(p, p + wrappedLength));
        TKWHMAC hmac(decryptor.GetKey());

        TPlainFields fields(reader, decryptor, hmac);
        uint16_t pad1 = 0, pad2 = 0;
        uint32_t dataLength = 0;
        TBytes scratch;
        if (!fields.Length(pad1)) return std::nullopt;
        scratch.resize(pad1);
        if (!fields.Field(scratch.data(), pad1)) return std::nullopt;
        if (!fields.Length(dataLength)) return std::nullopt;
        TBytes data(dataLength);
        if (!fields.Field(data.data(), dataLength)) return std::nullopt;
        if (!fields.Length(pad2)) return std::nullopt;
        scratch.resize(pad2);
        if (!fields.Field(scratch.data(), pad2)) return std::nullopt;

        uint8_t computed[kHMACSize];
        hmac.Done(computed);
        if (!reader.Take(4, p) || GetLE<uint32_t>(p) != kTagLength) return std::nullopt;
        if (!reader.Take(kTagLength, p) || !SameTag(p, computed, kHMACSize)) return std::nullopt;
        if (consumed) *consumed = size - reader.Remaining();
        return data;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<TBytes> OpenEncryptedData(const TBytes& envelope, const TKWCrypKey& key) {
    return OpenEncryptedData(envelope.data(), envelope.size(), key);
}

}  // namespace kw
