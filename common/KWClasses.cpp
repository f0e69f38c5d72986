/*
 * Gives the shared root classes their class names, debug lines and debug trees, and converts
 * versions and network addresses to and from text. Both roots take the class name from the runtime
 * type, so derived classes report their own name without overriding anything.
 */
#include "common/KWClasses.h"

#include <cxxabi.h>

#include <memory>
#include <typeinfo>

#include "common/KWData.h"
#include "common/KWDebugOutput.h"

namespace kw {

namespace {

// Cuts the demangled name after its last "::", so "kw::TKWObject" becomes "TKWObject". If
// demangling fails, the raw type name is used instead.
std::string DemangledName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string full = status == 0 && name ? name.get() : type.name();
    size_t pos = full.rfind("::");
    return pos == std::string::npos ? full : full.substr(pos + 2);
}

}  // namespace

std::string ProcNameFromLocation(const TCallerLocation& where) {
    std::string_view fn = where.Function ? where.Function : "";
    // Keep only what follows the last scope separator, as a qualified name would give.
    size_t scope = fn.rfind("::");
    if (scope != std::string_view::npos) fn = fn.substr(scope + 2);
    // Covers a null Function as well, since that was turned into an empty text above.
    return fn.empty() ? std::string("Unknown proc location") : std::string(fn);
}

// The default argument is evaluated where the call is written, so the line names the calling
// method and not this one.
void TKWObject::DebugPrintClassProcedure(TCallerLocation where) {
    DebugPrint(ClassName() + "." + ProcNameFromLocation(where));
}

// The tree form of the debug data arrives with the data tree; until then there is none.
// The debug data of a base object: a tree with its class name.
IKWDataPtr TKWObject::GetDebugData() {
    IKWDataPtr data = CreateKWData();
    data->WriteText("ClassName", std::string_view(ClassName()));
    return data;
}

IKWDataPtr TKWInterfacedObject::GetDebugData() {
    IKWDataPtr data = CreateKWData();
    data->WriteText("ClassName", std::string_view(ClassName()));
    return data;
}

// typeid on a polymorphic object gives the dynamic type; during construction that is only the
// class whose constructor is running.
std::string TKWObject::ClassName() const { return DemangledName(typeid(*this)); }

void TKWInterfacedObject::DebugPrintClassProcedure(TCallerLocation where) {
    DebugPrint(ClassName() + "." + ProcNameFromLocation(where));
}

std::string TKWInterfacedObject::ClassName() const { return DemangledName(typeid(*this)); }

// The zero padding carries the value: Minor 5 is "0005" and stays so, 1200 becomes "12", and 0
// shrinks from "0000" to "0" because the loop keeps one digit.
std::string TKWVersion::ToString() const {
    char minor[8];
    std::snprintf(minor, sizeof minor, "%.4d", static_cast<int>(Minor));
    std::string text = minor;
    // Minor 65535 has five digits and keeps them all.
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    char out[24];
    std::snprintf(out, sizeof out, "v%u.%s", static_cast<unsigned>(Major), text.c_str());
    return out;
}

std::string TKWNetworkAddress::ToString() const { return IP + ":" + std::to_string(TCPPort); }

bool TKWNetworkAddress::TryParse(std::string_view text, int32_t defaultPort, TKWNetworkAddress& address) {
    // Reset first, so a failed parse leaves an empty IP and port 0, not the caller's old values.
    address = TKWNetworkAddress();
    std::string trimmed = Trim(text);
    if (trimmed.empty()) return false;
    size_t colon = trimmed.find(':');
    address.IP = trimmed.substr(0, colon);
    address.TCPPort = defaultPort;
    if (colon != std::string::npos) {
        size_t end = trimmed.find(':', colon + 1);
        // For "a:1:2:3" the colons are at 1 and 3, so one character is taken from index 2: port 1.
        // "host:" gives an empty port text and so the default port.
        std::string port = trimmed.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
        address.TCPPort = StrToIntDef(port, defaultPort);
    }
    return true;
}

TKWNetworkAddress TKWNetworkAddress::Parse(std::string_view text, int32_t defaultPort) {
    TKWNetworkAddress a;
    // On failure the port is 0 even when defaultPort is not.
    if (!TryParse(text, defaultPort, a)) return TKWNetworkAddress(std::string(), 0);
    return a;
}

bool operator==(const TKWNetworkAddress& a, const TKWNetworkAddress& b) {
    return a.TCPPort == b.TCPPort && SameText(a.IP, b.IP);
}

}  // namespace kw
