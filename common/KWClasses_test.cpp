/*
 * Checks the version and address value types against tables of cases, then the reference-counted
 * root through a small probe class. The probe reports its destruction through a flag owned by the
 * test, which shows exactly when the last reference goes. The last test redirects the debug output
 * to a list to read the printed line.
 */
#include "common/KWClasses.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/WinDebug.h"

namespace kw {
namespace {

// The cases cover the zero handling: leading zeros of Minor stay (5 gives "0005"), trailing ones
// go (10 gives "001"), and a five-digit Minor is kept whole.
TEST(KWVersion, TextForm) {
    struct Case { uint16_t major, minor; const char* text; };
    const Case cases[] = {
        {2, 1200, "v2.12"}, {2, 0, "v2.0"}, {2, 5, "v2.0005"}, {2, 10, "v2.001"},
        {1, 1000, "v1.1"},  {0, 65535, "v0.65535"}, {65535, 9999, "v65535.9999"},
    };
    for (const Case& c : cases) EXPECT_EQ(TKWVersion::Create(c.major, c.minor).ToString(), c.text);
}

TEST(KWVersion, MemoryFormAndUnsignedComparison) {
    TKWVersion v = TKWVersion::Create(0x1234, 0x5678);
    uint8_t bytes[4];
    std::memcpy(bytes, &v, 4);
    // On a little-endian machine the low byte of each word comes first, so Minor 0x5678 starts
    // with 0x78 and Major 0x1234 puts 0x34 at offset 2.
    EXPECT_EQ(bytes[0], 0x78);  // Minor first
    EXPECT_EQ(bytes[2], 0x34);
    EXPECT_EQ(v.AsInteger(), 0x12345678u);
    EXPECT_GT(TKWVersion::Create(1, 2), TKWVersion::Create(0, 65535));
    EXPECT_GT(TKWVersion::Create(0x8000, 0), TKWVersion::Create(0x7FFF, 0xFFFF));  // unsigned, not signed
    EXPECT_LT(TKWVersion::Create(2, 1), TKWVersion::Create(2, 2));
    EXPECT_EQ(TKWVersion::FromInteger(0x00010000), TKWVersion::Create(1, 0));
    EXPECT_NE(TKWVersion::Create(1, 0), TKWVersion::Create(0, 1));
}

TEST(KWNetworkAddress, ParseRules) {
    struct Case { const char* text; int32_t def; bool ok; const char* ip; int32_t port; };
    const Case cases[] = {
        {"  10.0.0.1  ", 80, true, "10.0.0.1", 80},
        {"10.0.0.1:8080", 80, true, "10.0.0.1", 8080},
        {"host:abc", 80, true, "host", 80},
        {"host:", 80, true, "host", 80},
        {"a:1:2:3", 80, true, "a", 1},
        {"", 80, false, "", 0},
        {"   ", 80, false, "", 0},
    };
    for (const Case& c : cases) {
        // Starts with values that no case expects, so the failing cases prove that TryParse clears
        // the address.
        TKWNetworkAddress a("x", 5);
        EXPECT_EQ(TKWNetworkAddress::TryParse(c.text, c.def, a), c.ok) << c.text;
        EXPECT_EQ(a.IP, c.ip) << c.text;
        EXPECT_EQ(a.TCPPort, c.port) << c.text;
    }
    TKWNetworkAddress empty = TKWNetworkAddress::Parse("", 99);
    EXPECT_EQ(empty.IP, "");
    EXPECT_EQ(empty.TCPPort, 0);
    // Uses the converting constructor, which parses with default port 0.
    TKWNetworkAddress implicit = std::string("server:53540");
    EXPECT_EQ(implicit.ToString(), "server:53540");
    EXPECT_EQ(TKWNetworkAddress("Server.Local", 1), TKWNetworkAddress("server.local", 1));
    EXPECT_FALSE(TKWNetworkAddress("a", 1) == TKWNetworkAddress("a", 2));
}

class IProbe : public virtual IKWInterface {
public:
    KW_IID("{8E0C6F7A-4B8D-4E64-9A55-0A3F2B4C1D01}");
    virtual int Value() = 0;
};

// TProbe does not implement this interface, so queries for it must fail.
class IOther : public virtual IInterface {
public:
    KW_IID("{8E0C6F7A-4B8D-4E64-9A55-0A3F2B4C1D02}");
};

class TProbe : public TKWInterfacedObject, public IProbe {
    KW_INTERFACES(TKWInterfacedObject, IProbe)
public:
    explicit TProbe(bool* destroyed) : FDestroyed(destroyed) {
        // Handing out and dropping a reference during construction must not destroy the object.
        IPtr<IProbe> self(this);
    }
    ~TProbe() override { *FDestroyed = true; }
    int Value() override { return 42; }
    void Where() { DebugPrintClassProcedure(); }

private:
    // Written by the destructor, so the flag must outlive the object; the tests declare it before
    // the pointer for that reason.
    bool* FDestroyed;
};

TEST(KWInterfacedObject, ReferenceCountingAndQueryInterface) {
    bool destroyed = false;
    {
        IPtr<IProbe> probe = Create<TProbe, IProbe>(&destroyed);
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(probe->Value(), 42);
        EXPECT_EQ(probe->GetClassName(), "TProbe");

        IPtr<IKWInterface> base = probe.Query<IKWInterface>();
        ASSERT_TRUE(base);
        IPtr<IInterface> root = probe.Query<IInterface>();
        ASSERT_TRUE(root);
        EXPECT_FALSE(probe.Query<IOther>());
        // A non-null start value shows that a failed query sets the output to null.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(probe->QueryInterface(IOther::IID, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(probe->QueryInterface(IProbe::IID, nullptr), E_POINTER);
        // Going through the base interface and back must reach the same IProbe pointer.
        IPtr<IProbe> again = base.Query<IProbe>();
        EXPECT_EQ(again.Get(), probe.Get());
    }
    // The block above ended all the references, including those gained by queries.
    EXPECT_TRUE(destroyed);
}

TEST(KWInterfacedObject, FreeOfAReferencedObjectIsAnInvalidPointer) {
    bool destroyed = false;
    IPtr<TProbe> probe = Create<TProbe>(&destroyed);
    // An object that still has references refuses Free by throwing, and stays alive.
    EXPECT_THROW(probe->Free(), EInvalidPointer);
    EXPECT_FALSE(destroyed);
}

TEST(KWInterfacedObject, DebugPrintClassProcedureNamesTheCaller) {
    std::vector<std::string> lines;
    auto old = SetDebugOutputSink([&](const std::string& l) { lines.push_back(l); });
    bool destroyed = false;
    IPtr<TProbe> probe = Create<TProbe>(&destroyed);
    probe->Where();
    // The sink captures lines by reference, so it is replaced before the list goes away, and
    // before an assertion can leave the test.
    SetDebugOutputSink(old);
    ASSERT_EQ(lines.size(), 1u);
    // Only the end is compared, as the line has other text in front.
    EXPECT_TRUE(lines[0].ends_with("; TProbe.Where")) << lines[0];
}

}  // namespace
}  // namespace kw
