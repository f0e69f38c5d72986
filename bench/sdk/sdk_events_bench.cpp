// A site's event to the application's sink through the SDK object model: the simulated site
// sends one detector event into the event stream on loopback, the client reads it, the alarm
// manager makes the Event object and fires the connected sink. Every iteration also carries
// the same number of bytes through a raw loopback socket to a reading thread (the outside peer),
// alternating which goes first. Counters: the p50 and p99 of both in microseconds and
// "p99_vs_peer", our p99 over the peer's.
// No equal peer: the raw socket carries the same bytes without the client, the alarm manager or
// the sink; "p99_vs_peer" is the object model's cost over the transport, not a like-for-like ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bench/raw_loopback_link.h"
#include "platform/WinDebug.h"
#include "sdk/nonvisual/SDKAlarmManager.h"
#include "sdk/nonvisual/SDKSiteConnection.h"
#include "tools/test-site/KWTestSiteEvents.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace {

using namespace kw;
using namespace kw::sdk;
using Clock = std::chrono::steady_clock;

// The application's sink: notes when each event arrived.
class TLatencySink final : public TAutoObject, public IAlarmManagerEvents {
    KW_COM_INTERFACES(TAutoObject, IAlarmManagerEvents, IDispatch)
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        std::lock_guard lock(Lock);
        ++Count;
        Arrived = Clock::now();
        Changed.notify_all();
        return S_OK;
    }
    // Waits for the event after AKnown; the time it arrived.
    Clock::time_point WaitAfter(int64_t AKnown) {
        std::unique_lock lock(Lock);
        Changed.wait(lock, [&] { return Count > AKnown; });
        return Arrived;
    }
    int64_t Seen() {
        std::lock_guard lock(Lock);
        return Count;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    int64_t Count = 0;
    Clock::time_point Arrived;
};

// One site with one detector, an application connected through the SDK and its sink advised.
struct TSDKEventSite {
    kw::testing::TKWTestSite Site{kw::testing::TestDeviceSiteDescription(), kw::testing::TKWTestSite::TOptions{"127.0.0.1", 0}};
    kw::testing::TKWTestSiteAlarms Alarms{Site};
    ComPtr<TSiteConnector> Connector;
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IAlarmManager> Manager;
    ComPtr<TLatencySink> Sink = ComNew<TLatencySink>();
    TGUID DetectorID = TGUID::NewGuid();

    TSDKEventSite() {
        SetDebugOutputSink(nullptr);
        Site.AddUser("admin", kw::testing::TKWTestSite::PasswordHash("secret"));
        Connector = ComNew<TSiteConnector>();
        const TBStr ip("127.0.0.1"), login("admin"), password("secret");
        Connector->Connect(ip.Get(), Site.Address(0).TCPPort, login.Get(), password.Get(), Connection.ReleaseAndGetAddressOf());
        if (!Connection) return;
        Connection->get_AlarmManager(Manager.ReleaseAndGetAddressOf());
        ComPtr<IConnectionPoint> point;
        Manager.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IAlarmManagerEvents, point.ReleaseAndGetAddressOf());
        DWORD cookie = 0;
        point->Advise(static_cast<IAlarmManagerEvents*>(Sink.Get()), &cookie);
        Alarms.WaitForStreams(1, 30000);
    }
    IKWDataPtr NextEvent() {
        kw::testing::TKWTestEvent event;
        event.DetectorID = DetectorID;
        event.DetectorClass = "AlarmDetectorMotion";
        return TestEventRecord(Alarms, event);
    }
};

double Percentile(std::vector<double> AValues, size_t APercent) {
    if (AValues.empty()) return 0;
    std::sort(AValues.begin(), AValues.end());
    return AValues[std::min(AValues.size() - 1, AValues.size() * APercent / 100)];
}

void BM_SiteEventToSDKSink(benchmark::State& state) {
    static TSDKEventSite* site = new TSDKEventSite;  // kept to the end of the program
    static kwbench::TRawLink* link = new kwbench::TRawLink;
    if (!site->Manager) {
        state.SkipWithError("no connection to the simulated site");
        return;
    }
    // The peer carries as many bytes as one event datagram holds.
    IKWDataPtr datagram = CreateKWData();
    datagram->WriteString("StreamClass", "Event");
    datagram->WriteKWData("Data", site->NextEvent());
    const std::vector<char> message(static_cast<size_t>(datagram->GetSize()), 'e');
    std::vector<double> ours, peer;
    bool peerFirst = false;
    auto runOurs = [&] {
        IKWDataPtr record = site->NextEvent();  // a new tree per event: the stream skips one it delivered last
        const int64_t seen = site->Sink->Seen();
        const auto start = Clock::now();
        if (site->Alarms.Send(record) != 1) state.SkipWithError("the event reached no stream");
        ours.push_back(std::chrono::duration<double, std::micro>(site->Sink->WaitAfter(seen) - start).count());
    };
    auto runPeer = [&] {
        const auto start = Clock::now();
        if (!link->RoundTrip(message)) state.SkipWithError("write");
        peer.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    };
    for (auto _ : state) {
        if (peerFirst) runPeer(), runOurs();
        else runOurs(), runPeer();
        peerFirst = !peerFirst;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["p50_us"] = Percentile(ours, 50);
    state.counters["p99_us"] = Percentile(ours, 99);
    state.counters["peer_p50_us"] = Percentile(peer, 50);
    state.counters["peer_p99_us"] = Percentile(peer, 99);
    const double peerP99 = Percentile(peer, 99);
    state.counters["p99_vs_peer"] = peerP99 > 0 ? Percentile(ours, 99) / peerP99 : 0;
}
BENCHMARK(BM_SiteEventToSDKSink)->Iterations(2000)->UseRealTime();

}  // namespace
