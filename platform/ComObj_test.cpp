#include "platform/ComObj.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ComTestSupport.h"

namespace kw {
namespace {

using kw::testing::TakeErrorDescription;

struct IFirst : IDispatch {
    static constexpr GUID IID = KW_GUID("{11111111-0000-0000-0000-000000000001}");
    static constexpr DispMember DispMembers[] = {{"Value", 201}, {"Name", 202}, {nullptr, DISPID_UNKNOWN}};
    virtual HRESULT get_Value(LONG* Value) = 0;
    virtual HRESULT get_Name(BSTR* Value) = 0;
};

struct ISecond : IDispatch {
    static constexpr GUID IID = KW_GUID("{11111111-0000-0000-0000-000000000002}");
    static constexpr DispMember DispMembers[] = {{nullptr, DISPID_UNKNOWN}};
    virtual HRESULT Self(ISecond** Value) = 0;
};

// A member body that raises what the test asks for.
class TThing final : public TAutoObject, public IFirst, public ISecond {
    KW_DUAL_OBJECT(TAutoObject, IFirst, ISecond)

    std::function<LONG()> Body = [] { return 5; };
    HRESULT get_Value(LONG* Value) override { return ComGet(Value, Body); }
    HRESULT get_Name(BSTR* Value) override {
        return ComGet(Value, [&] {
            Body();
            return TBStr("thing");
        });
    }
    HRESULT Self(ISecond** Value) override {
        return ComGet(Value, [&] {
            Body();
            return ComPtr<ISecond>(this);
        });
    }
};


TEST(ComObj, MembersTurnExceptionsIntoFailuresWithDescription) {
    const int32_t before = TComObject::ObjectCount();
    {
        ComPtr<TThing> thing = ComNew<TThing>();
        EXPECT_EQ(TComObject::ObjectCount(), before + 1);
        struct Case {
            std::function<LONG()> Body;
            HRESULT Expected;
            std::string Description;
        };
        const Case cases[] = {
            {[]() -> LONG { throw EOleSysError("List index out of bounds (3)", E_INVALIDARG); }, E_INVALIDARG,
             "List index out of bounds (3)"},
            {[]() -> LONG { throw std::runtime_error("server state is gone"); }, E_UNEXPECTED, "server state is gone"},
            {[]() -> LONG { throw 42; }, E_UNEXPECTED, "Unknown exception"},
        };
        for (const Case& c : cases) {
            thing->Body = c.Body;
            BSTR name = SysAllocString(u"caller's");  // an address the caller passed: cleared first
            SysFreeString(name);
            ISecond* self = reinterpret_cast<ISecond*>(0x1);
            EXPECT_EQ(thing->get_Name(&name), c.Expected);
            EXPECT_EQ(name, nullptr);
            EXPECT_EQ(TakeErrorDescription(), c.Description);
            EXPECT_EQ(thing->Self(&self), c.Expected);
            EXPECT_EQ(self, nullptr);
            EXPECT_EQ(TakeErrorDescription(), c.Description);
        }
        thing->Body = [] { return 9; };
        LONG v = 0;
        EXPECT_EQ(thing->get_Value(&v), S_OK);
        EXPECT_EQ(v, 9);
        EXPECT_EQ(thing->get_Value(nullptr), E_POINTER);
        TBStr name;
        EXPECT_EQ(thing->get_Name(name.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(name.Utf8(), "thing");
        ComPtr<ISecond> self;
        EXPECT_EQ(thing->Self(self.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(thing->RefCount(), 2u);
    }
    EXPECT_EQ(TComObject::ObjectCount(), before);
}

TEST(ComObj, QueryInterfaceKeepsOneIdentityAndOneCount) {
    ComPtr<TThing> thing = ComNew<TThing>();
    IFirst* first = thing.Get();
    ISecond* second = thing.Get();
    ASSERT_NE(static_cast<void*>(first), static_cast<void*>(second));
    void* u1 = nullptr;
    void* u2 = nullptr;
    ASSERT_EQ(first->QueryInterface(IUnknown::IID, &u1), S_OK);
    ASSERT_EQ(second->QueryInterface(IUnknown::IID, &u2), S_OK);
    EXPECT_EQ(u1, u2);
    void* d = nullptr;
    ASSERT_EQ(second->QueryInterface(IDispatch::IID, &d), S_OK);
    EXPECT_EQ(d, static_cast<IDispatch*>(first));
    EXPECT_EQ(thing->RefCount(), 4u);
    second->Release();
    first->Release();
    static_cast<IUnknown*>(d)->Release();
    EXPECT_EQ(thing->RefCount(), 1u);

    void* none = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(first->QueryInterface(KW_GUID("{11111111-0000-0000-0000-0000000000FF}"), &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(first->QueryInterface(IUnknown::IID, nullptr), E_POINTER);
    ComPtr<ISupportErrorInfo> sei = ComPtr<IFirst>(first).As<ISupportErrorInfo>();
    ASSERT_TRUE(sei);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(ISecond::IID), S_OK);
}

TEST(ComObj, DispatchNamesResolveWithoutRegardToCase) {
    ComPtr<TThing> thing = ComNew<TThing>();
    OLECHAR name[] = u"vALUE";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(thing->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 201);
    OLECHAR unknown[] = u"Nope";
    names[0] = unknown;
    EXPECT_EQ(thing->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    EXPECT_EQ(thing->Invoke(999, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST(ComObj, FactoriesCreateAndLockTheServer) {
    TComServer server;
    const GUID clsid = KW_GUID("{11111111-0000-0000-0000-0000000000C1}");
    server.AddFactory(clsid, "TThing", TClassInstancing::ciMultiInstance, &CreateComObjectOf<TThing>);
    const int32_t before = TComObject::ObjectCount();

    IClassFactory* factory = nullptr;
    EXPECT_EQ(server.GetClassObject(KW_GUID("{11111111-0000-0000-0000-0000000000C2}"), IClassFactory::IID,
                                    reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(server.GetClassObject(clsid, IClassFactory::IID, reinterpret_cast<void**>(&factory)), S_OK);
    void* obj = nullptr;
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), ISecond::IID, &obj), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, KW_GUID("{11111111-0000-0000-0000-0000000000FF}"), &obj), E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(TComObject::ObjectCount(), before);
    ASSERT_EQ(factory->CreateInstance(nullptr, ISecond::IID, &obj), S_OK);
    if (before == 0) {
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
    }
    static_cast<ISecond*>(obj)->Release();
    EXPECT_EQ(TComObject::ObjectCount(), before);
    if (before == 0) {
        EXPECT_EQ(server.CanUnloadNow(), S_OK);
        factory->LockServer(1);
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
        factory->LockServer(0);
        EXPECT_EQ(server.CanUnloadNow(), S_OK);
    }
}

}  // namespace
}  // namespace kw
