#include "platform/ComConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/ComObj.h"

namespace kw {
namespace {

struct IThingEvents : IDispatch {
    static constexpr GUID IID = KW_GUID("{22222222-0000-0000-0000-000000000001}");
};

struct IThing : IDispatch {
    static constexpr GUID IID = KW_GUID("{22222222-0000-0000-0000-000000000002}");
    static constexpr DispMember DispMembers[] = {{nullptr, DISPID_UNKNOWN}};
};

class TSource final : public TAutoObject, public IThing, public IConnectionPointContainer {
    KW_DUAL_OBJECT(TAutoObject, IThing, IConnectionPointContainer)
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** pp) override { return ComNotImplemented("Enum", pp); }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override { return Point.Find(riid, pp); }
    TConnectionPoint Point{this, IThingEvents::IID};
};

// The application's sink: records the calls, or fails them as told.
class TSink final : public TAutoObject, public IThingEvents {
    KW_COM_INTERFACES(TAutoObject, IThingEvents, IDispatch)
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (Throws) throw std::runtime_error("sink broke");
        Calls.push_back({id, params->cArgs ? params->rgvarg[0].lVal : -1});
        return Fails ? E_FAIL : S_OK;
    }
    std::vector<std::pair<DISPID, LONG>> Calls;
    bool Throws = false;
    bool Fails = false;
};

TEST(ComConnection, OneSinkAtATime) {
    ComPtr<TSource> source = ComNew<TSource>();
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(source->FindConnectionPoint(IThing::IID, point.ReleaseAndGetAddressOf()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(source->FindConnectionPoint(IThingEvents::IID, point.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<TSink> first = ComNew<TSink>(), second = ComNew<TSink>();
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(point->Advise(static_cast<IThingEvents*>(first.Get()), &c1), S_OK);
    EXPECT_EQ(point->Advise(static_cast<IThingEvents*>(second.Get()), &c2), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(c2, 0u);

    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 77;
    source->Point.Fire(201, &arg, 1);
    ASSERT_EQ(first->Calls.size(), 1u);
    EXPECT_EQ(first->Calls[0], std::make_pair(DISPID(201), LONG(77)));
    EXPECT_TRUE(second->Calls.empty());

    // What the sink answers or raises stays with it.
    first->Fails = true;
    source->Point.Fire(202, nullptr, 0);
    first->Throws = true;
    source->Point.Fire(203, nullptr, 0);
    EXPECT_EQ(first->Calls.size(), 2u);

    EXPECT_EQ(point->Unadvise(c1 + 1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(c1), S_OK);
    EXPECT_EQ(point->Unadvise(c1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Advise(static_cast<IThing*>(source.Get()), &c2), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point->Advise(static_cast<IThingEvents*>(second.Get()), &c2), S_OK);
    // The point shares the source's count and keeps its sink until the source goes.
    EXPECT_EQ(first->RefCount(), 1u);
    EXPECT_EQ(second->RefCount(), 2u);
    point.Reset();
    source.Reset();
    EXPECT_EQ(second->RefCount(), 1u);
}

TEST(ComConnection, RacingSinksLeaveExactlyOneConnected) {
    ComPtr<TSource> source = ComNew<TSource>();
    std::vector<ComPtr<TSink>> sinks;
    for (int i = 0; i < 8; ++i) sinks.push_back(ComNew<TSink>());
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (auto& sink : sinks)
        threads.emplace_back([&, s = sink.Get()] {
            DWORD cookie = 0;
            if (source->Point.Advise(static_cast<IThingEvents*>(s), &cookie) == S_OK) ++accepted;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), 1);
    int held = 0;
    for (auto& sink : sinks) held += sink->RefCount() == 2u ? 1 : 0;
    EXPECT_EQ(held, 1);  // the refused sinks are not kept
}

}  // namespace
}  // namespace kw
