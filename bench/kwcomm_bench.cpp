// Channel round trips and datagram throughput on loopback, beside a raw TCP echo and a raw one-way
// stream over the same loopback as the physical limit of the machine.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "clientcommon/KWTCPChannel.h"
#include "paired_bench.h"
#include "clientcommon/testing/KWCommTestSupport.h"
#include "platform/WinDebug.h"

namespace {

using namespace kw;

using TBenchEnd = kw::testing::TEnd;

// One linked pair for the whole program: the server answers every request with its data and
// counts datagram bytes.
struct TBenchLink {
    TBenchEnd Server;
    TBenchEnd Client;
    std::atomic<int64_t> DatagramBytes{0};
    std::mutex Lock;
    std::condition_variable Arrived;

    TBenchLink() {
        SetDebugOutputSink(nullptr);
        std::unique_ptr<TIdTCPConnection> a, b;
        IdSocketPair(a, b);
        Server.Start(std::move(b), [](const IKWTCPChannelRequestPtr& r) { r->SendResponse(r->GetData()); },
                     [this](const IKWTCPChannelDatagramPtr& d) {
                         DatagramBytes += d->GetData()->GetRawDataSizeByName("Payload");
                         std::lock_guard<std::mutex> guard(Lock);
                         Arrived.notify_all();
                     });
        Client.Start(std::move(a), nullptr, nullptr);
    }
    void WaitForBytes(int64_t ATotal) {
        std::unique_lock<std::mutex> lock(Lock);
        Arrived.wait(lock, [&] { return DatagramBytes.load() >= ATotal; });
    }
};

TBenchLink& Link() {
    static TBenchLink* link = new TBenchLink;
    return *link;
}

void BM_ChannelRequestRoundTrip(benchmark::State& state) {
    TBenchLink& link = Link();
    IKWDataPtr data = CreateKWData();
    data->WriteInteger("Value", 1);
    for (auto _ : state) benchmark::DoNotOptimize(link.Client.Channel->SendRequest("Echo", data, 30));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelRequestRoundTrip)->Threads(1)->Threads(64)->UseRealTime();

void BM_ChannelDatagramThroughput(benchmark::State& state) {
    TBenchLink& link = Link();
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    IKWDataPtr data = CreateKWData();
    data->WriteRawData("Payload", payload);
    const int64_t start = link.DatagramBytes.load();
    for (auto _ : state) link.Client.Channel->SendDatagram("Data", data);
    link.WaitForBytes(start + state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChannelDatagramThroughput)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

// --- The same loopback without the kit: a 32-byte echo and a one-way stream.

void BM_RawTCPEchoRoundTrip(benchmark::State& state) {
    std::unique_ptr<TIdTCPConnection> a, b;
    IdSocketPair(a, b);
    a->SetUseNagle(false);
    b->SetUseNagle(false);
    std::thread echo([&] {
        uint8_t buffer[32];
        try {
            for (;;) {
                b->ReadBytes(buffer, sizeof(buffer));
                b->WriteDirect(buffer, sizeof(buffer));
            }
        } catch (const EIdException&) {
        }
    });
    uint8_t message[32] = {};
    for (auto _ : state) {
        a->WriteDirect(message, sizeof(message));
        a->ReadBytes(message, sizeof(message));
    }
    a->Disconnect();
    echo.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawTCPEchoRoundTrip)->UseRealTime();

void BM_RawTCPThroughput(benchmark::State& state) {
    std::unique_ptr<TIdTCPConnection> a, b;
    IdSocketPair(a, b);
    const auto blockSize = static_cast<size_t>(state.range(0));
    std::atomic<int64_t> received{0};
    std::thread sink([&] {
        std::vector<uint8_t> buffer(blockSize);
        try {
            for (;;) {
                b->ReadBytes(buffer.data(), static_cast<int64_t>(blockSize));
                received += static_cast<int64_t>(blockSize);
            }
        } catch (const EIdException&) {
        }
    });
    std::vector<uint8_t> block(blockSize, 0x5A);
    for (auto _ : state) a->WriteDirect(block);
    const int64_t total = state.iterations() * state.range(0);
    while (received.load() < total) std::this_thread::yield();
    a->Disconnect();
    sink.join();
    state.SetBytesProcessed(total);
}
BENCHMARK(BM_RawTCPThroughput)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

// --- Ours against a plain C echo over its own loopback connection, alternating call by call. The
// request carries a block of state.range(0) bytes and the answer returns it; the echo moves the same
// count each way with send and recv. Run the program under `taskset -c 0` for one core and
// `taskset -c 0-3` for four.

// Exactly ACount bytes each way, on raw descriptors.
bool SendAll(int AFd, const uint8_t* AData, size_t ACount) {
    while (ACount > 0) {
        ssize_t n = ::send(AFd, AData, ACount, MSG_NOSIGNAL);
        if (n <= 0) return false;
        AData += n;
        ACount -= static_cast<size_t>(n);
    }
    return true;
}
bool RecvAll(int AFd, uint8_t* AData, size_t ACount) {
    while (ACount > 0) {
        ssize_t n = ::recv(AFd, AData, ACount, 0);
        if (n <= 0) return false;
        AData += n;
        ACount -= static_cast<size_t>(n);
    }
    return true;
}

struct TPlainEcho {
    std::unique_ptr<TIdTCPConnection> A, B;
    std::thread Echo;
    size_t Size;
    std::vector<uint8_t> Message;

    explicit TPlainEcho(size_t ASize) : Size(ASize), Message(ASize, 0x5A) {
        IdSocketPair(A, B);
        int on = 1;
        ::setsockopt(A->Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        ::setsockopt(B->Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        Echo = std::thread([this] {
            std::vector<uint8_t> buffer(Size);
            while (RecvAll(B->Handle(), buffer.data(), Size) && SendAll(B->Handle(), buffer.data(), Size)) {
            }
        });
    }
    void RoundTrip() {
        SendAll(A->Handle(), Message.data(), Size);
        RecvAll(A->Handle(), Message.data(), Size);
    }
    ~TPlainEcho() {
        A->Disconnect();
        Echo.join();
    }
};

void BM_ChannelRoundTripVsPlainEcho(benchmark::State& state) {
    TBenchLink& link = Link();
    const auto size = static_cast<size_t>(state.range(0));
    IKWDataPtr data = CreateKWData();
    data->WriteRawData("Payload", std::vector<uint8_t>(size, 0x5A));
    TPlainEcho echo(size);
    kwbench::Paired(
        state, [&] { benchmark::DoNotOptimize(link.Client.Channel->SendRequest("Echo", data, 30)); },
        [&] { echo.RoundTrip(); });
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChannelRoundTripVsPlainEcho)->Arg(64)->Arg(64 << 10)->UseManualTime()->MinTime(1.0);

}  // namespace
