#pragma once
// The sealed envelope of a data tree's stream. Layout (integers little-endian):
//   "EKWD" | u32 version 1 | u32 L | wrapped key (L bytes, RSA-OAEP-SHA1 under the public half)
//   then, enciphered by one SOBER-128 keystream keyed with the 32-byte envelope key:
//   u16 P | P pad bytes | u32 N | N data bytes | u16 R | R pad bytes
//   then u32 20 | HMAC-SHA1 (keyed with the envelope key) over those six fields in plain form.
// The kit's pads add up to 4160 bytes (P = 64..2111); other writers use other pad sizes, so the
// opener accepts any.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/crypto/KWKeys.h"

namespace kw {

constexpr char EncryptedHeaderID[4] = {'E', 'K', 'W', 'D'};
constexpr uint32_t kEncryptedVersion = 1;
constexpr size_t kEnvelopePadTotal = 4160;

#pragma pack(push, 1)
struct TEncryptedHeader {
    char ID[4];
    uint32_t Version;
};
#pragma pack(pop)
static_assert(sizeof(TEncryptedHeader) == 8);

// Seals data under the public half with the kit's pad split; raises ERSAException
// ("Error with RSA") when the public half is missing or cannot be used.
TBytes SealEncryptedData(const TBytes& data, const TKWCrypKey& key);
// The same with given pad sizes.
TBytes SealEncryptedData(const TBytes& data, const TKWCrypKey& key, uint16_t pad1, uint16_t pad2);

// Opens an envelope with the private half: the data, or nothing for every cause of failure
// (short input, bad ID or version, unwrapping, a length beyond the input, tag mismatch, a missing
// private half). Bytes after the tag are not read; consumed, when given, gets the envelope's size.
std::optional<TBytes> OpenEncryptedData(const uint8_t* envelope, size_t size, const TKWCrypKey& key,
                                        size_t* consumed = nullptr);
std::optional<TBytes> OpenEncryptedData(const TBytes& envelope, const TKWCrypKey& key);

}  // namespace kw
