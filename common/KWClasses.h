#pragma once
// The two roots of every class of the kit (plain objects and reference-counted objects handed
// around through interfaces) and the small value types many units share.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/CallStack.h"
#include "platform/SysUtils.h"
#include "platform/WinCom.h"

namespace kw {

class IKWData;
using IKWDataPtr = IPtr<IKWData>;

class IKWInterface : public virtual IInterface {
public:
    KW_IID("{101BE88B-4028-46BC-8F0F-57128F39FF86}");
    virtual std::string GetClassName() = 0;
    // A new data tree describing the object, for diagnostics.
    virtual IKWDataPtr GetDebugData() = 0;
};

KW_DECLARE_EXCEPTION(EKWInterfacedObject, Exception);

// The name of a routine as a debug line shows it: the bare method name; "Unknown proc location"
// without one.
std::string ProcNameFromLocation(const TCallerLocation& where);

// Root of plain objects whose owner frees them.
class TKWObject {
public:
    virtual ~TKWObject() = default;
    // One debug line: class name, "." and the calling method's name.
    virtual void DebugPrintClassProcedure(TCallerLocation where = TCallerLocation::Current());
    virtual IKWDataPtr GetDebugData();
    virtual std::string ClassName() const;
};

// Root of reference-counted objects. The class name is the C++ class name without its namespace.
class TKWInterfacedObject : public TInterfacedObject, public virtual IKWInterface {
    KW_INTERFACES(TInterfacedObject, IKWInterface)
public:
    std::string GetClassName() final { return ClassName(); }
    IKWDataPtr GetDebugData() override;
    virtual void DebugPrintClassProcedure(TCallerLocation where = TCallerLocation::Current());
    virtual std::string ClassName() const;
};

// A version: two 16-bit words, Minor first in memory, compared as one 32-bit value (Major high).
struct TKWVersion {
    uint16_t Minor = 0;
    uint16_t Major = 0;

    static constexpr TKWVersion Create(uint16_t major, uint16_t minor) { return TKWVersion{minor, major}; }
    static constexpr TKWVersion FromInteger(uint32_t value) {
        return TKWVersion{static_cast<uint16_t>(value & 0xFFFF), static_cast<uint16_t>(value >> 16)};
    }
    constexpr uint32_t AsInteger() const { return uint32_t(Major) << 16 | Minor; }

    // "v%d.%s": Major, then Minor as four digits with trailing zeros cut (v2.12, v2.0, v2.0005).
    std::string ToString() const;
    // The same text as an 8-bit string (identical here: the text is ASCII).
    std::string ToAnsiString() const { return ToString(); }

    friend constexpr bool operator==(TKWVersion a, TKWVersion b) { return a.AsInteger() == b.AsInteger(); }
    friend constexpr auto operator<=>(TKWVersion a, TKWVersion b) { return a.AsInteger() <=> b.AsInteger(); }
};
static_assert(sizeof(TKWVersion) == 4);

// An IP text (or host name) and a TCP port.
struct TKWNetworkAddress {
    std::string IP;
    int32_t TCPPort = 0;

    TKWNetworkAddress() = default;
    TKWNetworkAddress(std::string ip, int32_t port) : IP(std::move(ip)), TCPPort(port) {}
    // A text converts through Parse with default port 0.
    TKWNetworkAddress(const char* text) : TKWNetworkAddress(Parse(text, 0)) {}
    TKWNetworkAddress(const std::string& text) : TKWNetworkAddress(Parse(text, 0)) {}

    static TKWNetworkAddress Create(std::string ip, int32_t port) { return {std::move(ip), port}; }
    // "IP:port".
    std::string ToString() const;
    // Trims the text and splits it at ":": the first piece is the IP, the second the port (the
    // default port when missing or not a number); further pieces are ignored. False for an empty text.
    static bool TryParse(std::string_view text, int32_t defaultPort, TKWNetworkAddress& address);
    // TryParse, or an empty IP with port 0.
    static TKWNetworkAddress Parse(std::string_view text, int32_t defaultPort);

    // Equal when the IPs match ignoring case and the ports match.
    friend bool operator==(const TKWNetworkAddress& a, const TKWNetworkAddress& b);
};

}  // namespace kw
