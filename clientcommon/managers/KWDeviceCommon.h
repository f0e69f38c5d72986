#pragma once
// What the device managers share: the MAC address value with its text and 48-bit forms and its
// persisted thread-safe holder, the device status enumerations and the small device records.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/KWSynchronizedObjects.h"

namespace kw {

using TMACAddress = std::array<uint8_t, 6>;  // first byte first

enum TKWDeviceStatus : uint8_t { dsOffline, dsInitializing, dsOnline };
enum TKWDeviceTCPStatus : uint8_t { dtsDisconnected, dtsConnecting, dtsConnected, dtsDisconnecting };
enum TKWDeviceConnectError : uint8_t {
    dceNoError,
    dceCannotAcquireNetworkAddress,
    dceInvalidNetworkAddress,
    dceConnectFailed,
    dceAlreadyRegisteredToAnotherServer,
    dceInvalidPassword,
    dceInvalidMAC,
    dceLoginRejectedByDevice,
    dceLoginFailed,
    dceInitializationFailed,
    dceInitializationTimeout,
    dceDuplicateMACAddress,
};

struct TKWExternalAddress {
    bool Enabled = false;
    bool UseStaticIP = false;
    std::string IP;
    int32_t TCPPort = 0;
};

struct TKWServerInfo {
    TGUID ServerID;
    std::string ServerName;
    std::string ServerIP;
    int32_t ServerTCP = 0;
};

struct TKWSubDeviceDescriptor {
    TGUID SubDeviceID;
    bool Enabled = false;
};
using TKWSubDeviceDescriptorArray = std::vector<TKWSubDeviceDescriptor>;

// "00-1A-2B-3C-4D-5E": two upper-case hexadecimal digits per byte, first byte first.
std::string MACAddressToString(const TMACAddress& AAddress);
// The same text as an 8-bit string (code holds 8-bit strings as their text).
std::string MACAddressToAnsiString(const TMACAddress& AAddress);
// Big-endian 48-bit value: byte 0 is bits 47..40.
int64_t MACAddressToInt64(const TMACAddress& AAddress);
// The inverse; bits 63..48 are ignored.
TMACAddress Int64ToMACAddress(int64_t AValue);
bool IsEqualMACAddress(const TMACAddress& A, const TMACAddress& B);
bool IsEmptyMACAddress(const TMACAddress& AAddress);

class IKWTSMACAddress : public virtual IKWTSTyped<TMACAddress> {
public:
    KW_IID("{0A517B4C-6124-4E7E-AFA3-C7CB686902CB}");
};

// Stored as the 64-bit item N holding the 48-bit value plus the 8-bit string item N + "ToString"
// holding the text; only the 64-bit item is read back.
class TKWTSMACAddress : public TKWTSValue<TMACAddress, IKWTSMACAddress> {
public:
    using TKWTSValue::TKWTSValue;

protected:
    bool ValueIsEmpty(const TMACAddress& AValue) override { return IsEmptyMACAddress(AValue); }
    std::string ValueText(const TMACAddress& AValue) override { return MACAddressToString(AValue); }
    TMACAddress ReadItem(const IKWDataPtr& AData, int32_t AIndex) override {
        return Int64ToMACAddress(AData->ReadInt64(AIndex));
    }
    TMACAddress ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override {
        return Int64ToMACAddress(AData->ReadInt64(AName, 0));
    }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const TMACAddress& AValue) override {
        AData->WriteInt64(AName, MACAddressToInt64(AValue));
        AData->WriteString(AName + "ToString", MACAddressToAnsiString(AValue));
    }
};

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TKWDeviceStatus, "dsOffline", "dsInitializing", "dsOnline");
KW_ENUM_TYPEINFO(kw::TKWDeviceTCPStatus, "dtsDisconnected", "dtsConnecting", "dtsConnected", "dtsDisconnecting");
KW_ENUM_TYPEINFO(kw::TKWDeviceConnectError, "dceNoError", "dceCannotAcquireNetworkAddress", "dceInvalidNetworkAddress",
                 "dceConnectFailed", "dceAlreadyRegisteredToAnotherServer", "dceInvalidPassword", "dceInvalidMAC",
                 "dceLoginRejectedByDevice", "dceLoginFailed", "dceInitializationFailed", "dceInitializationTimeout",
                 "dceDuplicateMACAddress");
