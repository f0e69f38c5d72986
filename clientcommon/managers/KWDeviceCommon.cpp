/*
 * Converts a six-byte MAC address to text and to an integer and back, with byte 0 as the most
 * significant throughout. The emptiness test goes through the integer form, so an address is empty
 * exactly when all six bytes are zero.
 */
#include "clientcommon/managers/KWDeviceCommon.h"

namespace kw {

std::string MACAddressToString(const TMACAddress& AAddress) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(17);
    for (size_t i = 0; i < AAddress.size(); ++i) {
        if (i) text += '-';
        text += digits[AAddress[i] >> 4];
        text += digits[AAddress[i] & 0x0F];
    }
    return text;
}

std::string MACAddressToAnsiString(const TMACAddress& AAddress) { return MACAddressToString(AAddress); }

int64_t MACAddressToInt64(const TMACAddress& AAddress) {
    uint64_t value = 0;
    for (uint8_t b : AAddress) value = (value << 8) | b;
    return static_cast<int64_t>(value);
}

TMACAddress Int64ToMACAddress(int64_t AValue) {
    TMACAddress address{};
    uint64_t value = static_cast<uint64_t>(AValue);
    // The index is tested before it is decremented, so the unsigned counter runs 5 down to 0
    // without wrapping.
    for (size_t i = address.size(); i-- > 0;) {
        address[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return address;
}

bool IsEqualMACAddress(const TMACAddress& A, const TMACAddress& B) { return A == B; }

bool IsEmptyMACAddress(const TMACAddress& AAddress) { return MACAddressToInt64(AAddress) == 0; }

}  // namespace kw
