#include "common/crypto/KWCrypto.h"

#include <cstring>

#define LTM_DESC
#include <tomcrypt.h>
#include <tommath.h>

namespace kw {

namespace {

using sabrelock::Indices;

void CheckRSA(int err) {
    if (err != CRYPT_OK) RaiseRSAError();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SOBER-128

struct TKWSober128::TState {
    sober128_state State{};
    ~TState() { zeromem(&State, sizeof(State)); }
};

TKWSober128::TKWSober128(const TBytes& key) : FSoberState(std::make_unique<TState>()) {
    ChangeKey(key.data(), key.size());
}

TKWSober128::TKWSober128(std::string_view key) : FSoberState(std::make_unique<TState>()) {
    if (key.size() < 20) RaiseSoberError();
    ChangeKey(key.data(), 20);
}

TKWSober128::~TKWSober128() = default;

void TKWSober128::ChangeKey(const void* key, size_t keyLength) {
    Indices();
    // The stream keys with whole 32-bit words.
    if (key == nullptr || keyLength == 0 || keyLength % 4 != 0) RaiseSoberError();
    if (sober128_stream_setup(&FSoberState->State, static_cast<const unsigned char*>(key), keyLength) != CRYPT_OK)
        RaiseSoberError();
}

void TKWSober128::Read(void* data, size_t size) {
    if (size == 0) return;
    auto* p = static_cast<unsigned char*>(data);
    if (sober128_stream_crypt(&FSoberState->State, p, size, p) != CRYPT_OK) RaiseSoberError();
}

// ---------------------------------------------------------------------------------------------
// Hashes

namespace {

void Digest(int index, const void* buffer, size_t count, uint8_t* out) {
    const ltc_hash_descriptor& d = hash_descriptor[index];
    hash_state st;
    if (d.init(&st) != CRYPT_OK || d.process(&st, static_cast<const unsigned char*>(buffer), count) != CRYPT_OK ||
        d.done(&st, out) != CRYPT_OK)
        throw ECryptException(std::string("Error with ") + d.name);
}

TBytes DigestBytes(int index, const void* buffer, size_t count) {
    TBytes out(hash_descriptor[index].hashsize);
    Digest(index, buffer, count, out.data());
    return out;
}

}  // namespace

std::string TKWRMD160::Process(std::string_view data) {
    std::string hash(kRMD160Size, '\0');
    Process(data.data(), data.size(), reinterpret_cast<uint8_t*>(hash.data()));
    return hash;
}

void TKWRMD160::Process(std::string_view data, uint8_t* hash) { Process(data.data(), data.size(), hash); }

void TKWRMD160::Process(const void* buffer, size_t count, uint8_t* hash) {
    Digest(Indices().RMD160, buffer, count, hash);
}

TBytes HashMD5(const void* buffer, size_t count) { return DigestBytes(Indices().MD5, buffer, count); }
TBytes HashSHA1(const void* buffer, size_t count) { return DigestBytes(Indices().SHA1, buffer, count); }

// ---------------------------------------------------------------------------------------------
// HMAC-SHA1

struct TKWHMAC::TState {
    hmac_state State{};
    // The library keeps a copy of the key until hmac_done; an HMAC given up early frees it here.
    bool Started = false;
    ~TState() {
        if (Started && State.key != nullptr) {
            zeromem(State.key, hash_descriptor[State.hash].blocksize);
            XFREE(State.key);
        }
        zeromem(&State, sizeof(State));
    }
};

void TKWHMAC::Process(const void* key, size_t keyLength, uint8_t* hash, size_t count, const void* data) {
    TKWHMAC h(key, keyLength);
    h.Process(data, count);
    h.Done(hash);
}

TKWHMAC::TKWHMAC(const void* key, size_t keyLength) : FHMACState(std::make_unique<TState>()) {
    static const unsigned char kNoKey = 0;
    if (hmac_init(&FHMACState->State, Indices().SHA1, keyLength ? static_cast<const unsigned char*>(key) : &kNoKey,
                  keyLength) != CRYPT_OK)
        throw ECryptException("Error with HMAC");
    FHMACState->Started = true;
}

TKWHMAC::TKWHMAC(const TBytes& key) : TKWHMAC(key.data(), key.size()) {}

TKWHMAC::~TKWHMAC() = default;

void TKWHMAC::Process(const TBytes& bytes) { Process(bytes.data(), bytes.size()); }

void TKWHMAC::Process(const void* data, size_t count) {
    if (count == 0) return;
    if (hmac_process(&FHMACState->State, static_cast<const unsigned char*>(data), count) != CRYPT_OK)
        throw ECryptException("Error with HMAC");
}

void TKWHMAC::Done(uint8_t* hash) {
    unsigned long len = kHMACSize;
    if (!FHMACState->Started) throw ECryptException("Error with HMAC");
    FHMACState->Started = false;
    if (hmac_done(&FHMACState->State, hash, &len) != CRYPT_OK || len != kHMACSize)
        throw ECryptException("Error with HMAC");
}

// ---------------------------------------------------------------------------------------------
// RSA

namespace {

// Limits on what an imported key may hold, so that a hostile key record cannot ask for
// unbounded arithmetic.
constexpr unsigned long kMinModulusBits = 512;
constexpr unsigned long kMaxModulusBits = 8192;

constexpr uint8_t kPacketHeader[4] = {0x98, 0x00, 0x00, 0x00};
constexpr uint8_t kTypePrivate = 0;
constexpr uint8_t kTypePublic = 1;

// One libtommath number (LibTomCrypt's math provider here, so its key fields are mp_int).
class TMp {
public:
    TMp() {
        if (mp_init(&FValue) != MP_OKAY) RaiseRSAError();
    }
    explicit TMp(const TBytes& bytes) : TMp() {
        if (!bytes.empty()) Check(mp_from_ubin(&FValue, bytes.data(), bytes.size()));
    }
    ~TMp() { mp_clear(&FValue); }
    TMp(const TMp&) = delete;
    TMp& operator=(const TMp&) = delete;
    mp_int* get() { return &FValue; }
    static void Check(mp_err err) {
        if (err != MP_OKAY) RaiseRSAError();
    }

private:
    mp_int FValue{};
};

TBytes MpBytes(const void* value) {
    const auto* v = static_cast<const mp_int*>(value);
    TBytes out(mp_ubin_size(v));
    size_t written = 0;
    if (!out.empty()) TMp::Check(mp_to_ubin(v, out.data(), out.size(), &written));
    out.resize(written);
    return out;
}

// The numbers of a key; private keys carry the factors and CRT values too.
struct TKeyNumbers {
    TBytes N, e, d, p, q, dP, dQ, qP;
};

void SetKey(rsa_key& key, const TKeyNumbers& k) {
    bool priv = !k.d.empty();
    CheckRSA(rsa_set_key(k.N.data(), k.N.size(), k.e.data(), k.e.size(), priv ? k.d.data() : nullptr,
                         priv ? k.d.size() : 0, &key));
    if (!priv) return;
    int err = rsa_set_factors(k.p.data(), k.p.size(), k.q.data(), k.q.size(), &key);
    if (err == CRYPT_OK) err = rsa_set_crt_params(k.dP.data(), k.dP.size(), k.dQ.data(), k.dQ.size(), k.qP.data(), k.qP.size(), &key);
    if (err != CRYPT_OK) {
        rsa_free(&key);
        RaiseRSAError();
    }
}

TKeyNumbers NumbersOf(const rsa_key& key) {
    TKeyNumbers k;
    k.N = MpBytes(key.N);
    k.e = MpBytes(key.e);
    if (key.type == PK_PRIVATE) {
        k.d = MpBytes(key.d);
        k.p = MpBytes(key.p);
        k.q = MpBytes(key.q);
        k.dP = MpBytes(key.dP);
        k.dQ = MpBytes(key.dQ);
        k.qP = MpBytes(key.qP);
    }
    return k;
}

// The stored private form holds only N, e and d; the library's CRT arithmetic needs the factors,
// which follow from them: for k = e*d - 1 = 2^s * t, some g^(t*2^i) is a non-trivial square root
// of 1 modulo N, and gcd(that - 1, N) is a factor.
void RecoverFactors(TKeyNumbers& k) {
    auto check = TMp::Check;
    TMp n(k.N), e(k.e), d(k.d), t, nm1, g, x, y, tmp, p, q, rem;
    check(mp_mul(d.get(), e.get(), t.get()));
    check(mp_sub_d(t.get(), 1, t.get()));
    if (mp_iszero(t.get()) == MP_YES || mp_isodd(t.get()) == MP_YES) RaiseRSAError();
    int s = 0;
    while (mp_isodd(t.get()) == MP_NO) {
        check(mp_div_2(t.get(), t.get()));
        ++s;
    }
    check(mp_sub_d(n.get(), 1, nm1.get()));
    for (unsigned long base = 2; base < 200; ++base) {
        mp_set_ul(g.get(), base);
        check(mp_exptmod(g.get(), t.get(), n.get(), x.get()));
        if (mp_cmp_d(x.get(), 1) == MP_EQ || mp_cmp(x.get(), nm1.get()) == MP_EQ) continue;
        for (int i = 0; i < s; ++i) {
            check(mp_sqrmod(x.get(), n.get(), y.get()));
            if (mp_cmp_d(y.get(), 1) == MP_EQ) {
                check(mp_sub_d(x.get(), 1, tmp.get()));
                check(mp_gcd(tmp.get(), n.get(), p.get()));
                check(mp_div(n.get(), p.get(), q.get(), rem.get()));
                if (mp_iszero(rem.get()) == MP_NO || mp_cmp_d(p.get(), 1) != MP_GT || mp_cmp_d(q.get(), 1) != MP_GT)
                    RaiseRSAError();
                TMp pm1, qm1, dp, dq, qinv;
                check(mp_sub_d(p.get(), 1, pm1.get()));
                check(mp_sub_d(q.get(), 1, qm1.get()));
                check(mp_mod(d.get(), pm1.get(), dp.get()));
                check(mp_mod(d.get(), qm1.get(), dq.get()));
                check(mp_invmod(q.get(), p.get(), qinv.get()));
                k.p = MpBytes(p.get());
                k.q = MpBytes(q.get());
                k.dP = MpBytes(dp.get());
                k.dQ = MpBytes(dq.get());
                k.qP = MpBytes(qinv.get());
                return;
            }
            if (mp_cmp(y.get(), nm1.get()) == MP_EQ) break;
            check(mp_copy(y.get(), x.get()));
        }
    }
    RaiseRSAError();
}

// Reads one length-prefixed number of the packet form.
TBytes ReadNumber(const TBytes& in, size_t& pos, size_t maxBytes) {
    if (in.size() - pos < 4) RaiseRSAError();
    uint32_t len = uint32_t(in[pos]) | uint32_t(in[pos + 1]) << 8 | uint32_t(in[pos + 2]) << 16 | uint32_t(in[pos + 3]) << 24;
    pos += 4;
    if (len == 0 || len > maxBytes || len > in.size() - pos) RaiseRSAError();
    TBytes out(in.begin() + pos, in.begin() + pos + len);
    pos += len;
    return out;
}

void WriteNumber(TBytes& out, const TBytes& number) {
    uint32_t len = uint32_t(number.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(len >> (8 * i)));
    out.insert(out.end(), number.begin(), number.end());
}

TKeyNumbers ParseKey(const TBytes& in) {
    if (in.size() < sizeof(kPacketHeader) + 1 || std::memcmp(in.data(), kPacketHeader, sizeof(kPacketHeader)) != 0)
        RaiseRSAError();
    size_t pos = sizeof(kPacketHeader);
    uint8_t type = in[pos++];
    if (type != kTypePrivate && type != kTypePublic) RaiseRSAError();
    TKeyNumbers k;
    k.N = ReadNumber(in, pos, kMaxModulusBits / 8);
    k.e = ReadNumber(in, pos, k.N.size());
    if (type == kTypePrivate) k.d = ReadNumber(in, pos, k.N.size());
    if (pos != in.size()) RaiseRSAError();
    TMp n(k.N), e(k.e);
    unsigned long bits = (unsigned long)mp_count_bits(n.get());
    if (bits < kMinModulusBits || mp_isodd(n.get()) == MP_NO || mp_isodd(e.get()) == MP_NO ||
        mp_cmp_d(e.get(), 1) != MP_GT || mp_cmp(e.get(), n.get()) != MP_LT)
        RaiseRSAError();
    if (type == kTypePrivate) {
        TMp d(k.d);
        if (mp_cmp(d.get(), n.get()) != MP_LT || mp_iszero(d.get()) == MP_YES) RaiseRSAError();
        RecoverFactors(k);
    }
    return k;
}

}  // namespace

struct TKWRSA::TKey {
    rsa_key Key{};
    bool Valid = false;
    void Reset() {
        if (Valid) rsa_free(&Key);
        Valid = false;
    }
    void Set(const TKeyNumbers& k) {
        Reset();
        SetKey(Key, k);
        Valid = true;
    }
    ~TKey() { Reset(); }
};

TKWRSA::TKWRSA() : FRSAKey(std::make_unique<TKey>()) { Indices(); }

TKWRSA::TKWRSA(const TBytes& key) : TKWRSA() { ImportKey(key); }

TKWRSA::TKWRSA(bool useGlobal) : TKWRSA() { CreateKey(useGlobal); }

TKWRSA::~TKWRSA() = default;
TKWRSA::TKWRSA(TKWRSA&&) noexcept = default;
TKWRSA& TKWRSA::operator=(TKWRSA&&) noexcept = default;

TKWRSA TKWRSA::MakeKey(int keyBits) {
    if (keyBits < int(kMinModulusBits) || keyBits > int(kMaxModulusBits) || keyBits % 8 != 0) RaiseRSAError();
    TKWRSA r;
    CheckRSA(rsa_make_key(nullptr, Indices().SPRNG, keyBits / 8, 65537, &r.FRSAKey->Key));
    r.FRSAKey->Valid = true;
    r.FHasKey = true;
    return r;
}

void TKWRSA::ImportKey(const TBytes& key) {
    TKeyNumbers k = ParseKey(key);
    FHasKey = false;
    FRSAKey->Set(k);
    FHasKey = true;
}

void TKWRSA::CreateKey(bool useGlobal) {
    TKWRSA made = useGlobal ? TKWGlobalRSA::Instance().GetGlobalRSAKey() : MakeKey(1024);
    *this = std::move(made);
}

bool TKWRSA::IsPrivate() const { return FHasKey && FRSAKey->Key.type == PK_PRIVATE; }

int TKWRSA::KeyBits() const { return FHasKey ? mp_count_bits(static_cast<const mp_int*>(FRSAKey->Key.N)) : 0; }

TBytes TKWRSA::Export(bool withPrivate) const {
    if (!FHasKey || (withPrivate && !IsPrivate())) RaiseRSAError();
    const rsa_key& key = FRSAKey->Key;
    TBytes out(kPacketHeader, kPacketHeader + sizeof(kPacketHeader));
    out.push_back(withPrivate ? kTypePrivate : kTypePublic);
    WriteNumber(out, MpBytes(key.N));
    WriteNumber(out, MpBytes(key.e));
    if (withPrivate) WriteNumber(out, MpBytes(key.d));
    return out;
}

TBytes TKWRSA::GetPublicKey() const { return Export(false); }
TBytes TKWRSA::GetPrivateKey() const { return Export(true); }

TBytes TKWRSA::EncrypKey(const TBytes& key) const {
    if (!FHasKey) RaiseRSAError();
    TBytes out(2048, 0);
    unsigned long len = out.size();
    CheckRSA(rsa_encrypt_key_ex(key.data(), key.size(), out.data(), &len, nullptr, 0, nullptr, Indices().SPRNG,
                                Indices().SHA1, LTC_PKCS_1_OAEP, &FRSAKey->Key));
    out.resize(len);
    return out;
}

TBytes TKWRSA::DecrypKey(const TBytes& cryptedKey) const {
    if (!IsPrivate() || cryptedKey.empty()) RaiseRSAError();
    TBytes out(2048, 0);
    unsigned long len = out.size();
    int stat = 0;
    CheckRSA(rsa_decrypt_key_ex(cryptedKey.data(), cryptedKey.size(), out.data(), &len, nullptr, 0, Indices().SHA1,
                                LTC_PKCS_1_OAEP, &stat, &FRSAKey->Key));
    if (stat != 1) RaiseRSAError();
    out.resize(len);
    return out;
}

TBytes TKWRSA::SignHash(const TBytes& msg) const {
    if (!IsPrivate()) RaiseRSAError();
    TBytes out(2048, 0);
    unsigned long len = out.size();
    CheckRSA(rsa_sign_hash_ex(msg.data(), msg.size(), out.data(), &len, LTC_PKCS_1_PSS, nullptr, Indices().SPRNG,
                              Indices().SHA1, 1, &FRSAKey->Key));
    out.resize(len);
    return out;
}

bool TKWRSA::VerifyHash(const TBytes& msg, const TBytes& signature) const {
    if (!FHasKey || signature.empty()) return false;
    int stat = 0;
    int err = rsa_verify_hash_ex(signature.data(), signature.size(), msg.data(), msg.size(), LTC_PKCS_1_PSS,
                                 Indices().SHA1, 1, &stat, &FRSAKey->Key);
    return err == CRYPT_OK && stat == 1;
}

TKWGlobalRSA& TKWGlobalRSA::Instance() {
    static TKWGlobalRSA instance;
    return instance;
}

TKWRSA TKWGlobalRSA::GetGlobalRSAKey() {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FGlobalRSAKey) FGlobalRSAKey = std::make_unique<TKWRSA>(TKWRSA::MakeKey(1024));
    TKWRSA copy;
    copy.FRSAKey->Set(NumbersOf(FGlobalRSAKey->FRSAKey->Key));
    copy.FHasKey = true;
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Encryptor and decryptor

TKWBaseCrypt::~TKWBaseCrypt() {
    if (!FKey.empty()) zeromem(FKey.data(), FKey.size());
}

void TKWBaseCrypt::SetKey(TBytes key) {
    auto sober = std::make_unique<TKWSober128>(key);
    if (!FKey.empty()) zeromem(FKey.data(), FKey.size());
    FKey = std::move(key);
    FSober128 = std::move(sober);
}

TBytes TKWBaseCrypt::CalcSign(const TBytes& msg) const {
    if (!FRSAKey) RaiseRSAError();
    return FRSAKey->SignHash(msg);
}

bool TKWBaseCrypt::VerifySign(const TBytes& msg, const TBytes& signature) const {
    return FRSAKey && FRSAKey->VerifyHash(msg, signature);
}

namespace {

TBytes First20(std::string_view key) {
    if (key.size() < 20) RaiseSoberError();
    return TBytes(key.begin(), key.begin() + 20);
}

TBytes RandomKey(int keyBits) {
    if (keyBits <= 0 || keyBits % 32 != 0) RaiseSoberError();
    return sabrelock::SprngBytes(size_t(keyBits) / 8);
}

}  // namespace

TKWEncryptor::TKWEncryptor(std::string_view key) { SetKey(First20(key)); }
TKWEncryptor::TKWEncryptor(const TBytes& key) { SetKey(key); }
TKWEncryptor::TKWEncryptor(int keyBits) { SetKey(RandomKey(keyBits)); }

void TKWEncryptor::SetRSAPublicKey(const TBytes& publicKey) {
    FRSAKey = std::make_unique<TKWRSA>(publicKey);
    FHasPublicKey = true;
    Rewrap();
}

void TKWEncryptor::Rewrap() {
    if (FHasPublicKey) FCryptedKey = FRSAKey->EncrypKey(FKey);
}

void TKWEncryptor::ChangeKey(std::string_view key) {
    SetKey(First20(key));
    Rewrap();
}

void TKWEncryptor::ChangeKey(const TBytes& key) {
    SetKey(key);
    Rewrap();
}

void TKWEncryptor::ChangeKey(int keyBits) {
    SetKey(RandomKey(keyBits));
    Rewrap();
}

void TKWEncryptor::EncryptData(void* data, size_t size) { FSober128->Read(data, size); }

TKWDecryptor::TKWDecryptor() { FRSAKey = std::make_unique<TKWRSA>(true); }

TKWDecryptor::TKWDecryptor(const TBytes& privateKey) {
    FRSAKey = std::make_unique<TKWRSA>(privateKey);
    if (!FRSAKey->IsPrivate()) RaiseRSAError();
}

void TKWDecryptor::SetCryptedKey(const TBytes& cryptedKey) {
    SetKey(FRSAKey->DecrypKey(cryptedKey));
    FCryptedKey = cryptedKey;
    FHasCryptedKey = true;
}

TBytes TKWDecryptor::GetRSAPublicKey() const { return FRSAKey->GetPublicKey(); }

void TKWDecryptor::DecryptData(void* data, size_t size) {
    if (FHasCryptedKey) FSober128->Read(data, size);
}

}  // namespace kw
