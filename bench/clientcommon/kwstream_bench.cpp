// "Stream" datagrams through one stream-reader session, from the test site server over loopback TCP
// to the reader's callback: records per second with the arrival latency distribution under full
// load, and the latency of one record at a time. Payloads of 2 KB (an event or a small frame) and
// 200 KB (a 1080p JPEG frame).

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/paired_bench.h"
#include "clientcommon/transport/KWClientStreamReader.h"
#include "platform/IdTCP.h"
#include "platform/WinDebug.h"
#include "tools/test-site/KWTestSiteServer.h"

namespace {

using namespace kw;
using Clock = std::chrono::steady_clock;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// One server, login and stream for the whole program.
struct TStreamBench {
    kw::testing::TKWTestSiteServer Server;
    TKWCommunicationSystem Client;
    IKWConnectionPtr Connection;
    IKWLoginPtr Login;
    IKWStreamReaderSessionPtr Session;
    TGUID StreamID = TGUID::NewGuid();
    std::mutex Lock;
    std::condition_variable Arrived;
    int64_t Count = 0;
    std::vector<int64_t> Latencies;  // ns, of the records since the last Reset

    TStreamBench() {
        SetDebugOutputSink(nullptr);
        InitStreamReaderConnectThread();
        Server.AddUser("bench", "hash");
        Connection = Client.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", Server.Port())});
        Connection->Open();
        Login = Connection->CreateLogin("bench", {"hash", "", ""});
        Session = CreateStreamReaderServerTCPSession(
            StreamID, Create<TKWLoginSessionCreator, IKWStreamSessionCreator>(Login), TGUID{}, TGUID{}, "BenchStream",
            nullptr, nullptr, nullptr, [this](const TKWStreamData& AData) {
                const int64_t latency = NowNs() - AData.Data->ReadInt64("SentNs");
                std::lock_guard<std::mutex> guard(Lock);
                ++Count;
                Latencies.push_back(latency);
                Arrived.notify_all();
            });
        if (!Server.WaitForStream(StreamID, 10000)) throw EKWStreamReader("bench stream did not connect");
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(Lock);
        Count = 0;
        Latencies.clear();
    }
    void WaitFor(int64_t ACount) {
        std::unique_lock<std::mutex> guard(Lock);
        Arrived.wait(guard, [&] { return Count >= ACount; });
    }
    void Send(const std::vector<uint8_t>& APayload) {
        IKWDataPtr data = CreateKWData();
        data->WriteInt64("SentNs", NowNs());
        data->WriteRawData("Frame", APayload);
        Server.SendStreamData(StreamID, "Video", data);
    }
    void ReportLatency(benchmark::State& AState) {
        std::lock_guard<std::mutex> guard(Lock);
        if (Latencies.empty()) return;
        std::sort(Latencies.begin(), Latencies.end());
        auto at = [&](double q) { return static_cast<double>(Latencies[static_cast<size_t>(q * (Latencies.size() - 1))]) / 1000.0; };
        AState.counters["p50_us"] = at(0.50);
        AState.counters["p99_us"] = at(0.99);
    }
};

TStreamBench& Bench() {
    static TStreamBench* bench = new TStreamBench;
    return *bench;
}

// AWaitEach false: as fast as the link takes them (throughput, and the latency queueing gives);
// true: one record at a time (the latency of an idle stream).
void RunStream(benchmark::State& state, bool AWaitEach) {
    TStreamBench& bench = Bench();
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    bench.Reset();
    int64_t sent = 0;
    for (auto _ : state) {
        bench.Send(payload);
        ++sent;
        if (AWaitEach) bench.WaitFor(sent);
    }
    bench.WaitFor(sent);
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * state.range(0));
    bench.ReportLatency(state);
}

void BM_StreamDatagramsThroughput(benchmark::State& state) { RunStream(state, false); }
BENCHMARK(BM_StreamDatagramsThroughput)->Arg(2 << 10)->Arg(200 << 10)->UseRealTime();

void BM_StreamDatagramLatency(benchmark::State& state) { RunStream(state, true); }
BENCHMARK(BM_StreamDatagramLatency)->Arg(2 << 10)->Arg(200 << 10)->UseRealTime();

// --- Ours against a plain TCP socket pair on loopback, alternating call by call: each call moves
// kBurst records of state.range(0) bytes one way and waits until the far end has them all.

constexpr int kBurst = 8;

struct TPlainStream {
    std::unique_ptr<TIdTCPConnection> A, B;
    std::thread Sink;
    size_t Size;
    std::vector<uint8_t> Block;
    std::mutex Lock;
    std::condition_variable Arrived;
    int64_t Count = 0;

    explicit TPlainStream(size_t ASize) : Size(ASize), Block(ASize, 0x5A) {
        IdSocketPair(A, B);
        A->SetUseNagle(false);  // as the kit's links
        Sink = std::thread([this] {
            std::vector<uint8_t> buffer(Size);
            for (;;) {
                size_t have = 0;
                while (have < Size) {
                    ssize_t n = ::recv(B->Handle(), buffer.data() + have, Size - have, 0);
                    if (n <= 0) return;
                    have += static_cast<size_t>(n);
                }
                std::lock_guard<std::mutex> guard(Lock);
                ++Count;
                Arrived.notify_all();
            }
        });
    }
    void Burst() {
        int64_t target;
        {
            std::lock_guard<std::mutex> guard(Lock);
            target = Count + kBurst;
        }
        for (int i = 0; i < kBurst; ++i) A->WriteDirect(Block);
        std::unique_lock<std::mutex> guard(Lock);
        Arrived.wait(guard, [&] { return Count >= target; });
    }
    ~TPlainStream() {
        A->Disconnect();
        Sink.join();
    }
};

void BM_StreamDatagramsVsSocketPair(benchmark::State& state) {
    TStreamBench& bench = Bench();
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    TPlainStream plain(payload.size());
    int64_t sent = 0;
    bench.Reset();
    kwbench::Paired(
        state,
        [&] {
            for (int i = 0; i < kBurst; ++i) bench.Send(payload);
            sent += kBurst;
            bench.WaitFor(sent);
        },
        [&] { plain.Burst(); });
    state.SetBytesProcessed(state.iterations() * kBurst * state.range(0));
}
BENCHMARK(BM_StreamDatagramsVsSocketPair)->Arg(2 << 10)->Arg(200 << 10)->UseManualTime()->MinTime(1.0);

}  // namespace
