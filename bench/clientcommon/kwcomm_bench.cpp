// Channel round trips and datagram throughput on loopback, beside a raw TCP echo and a raw one-way
// stream over the same loopback as the physical limit of the machine.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "bench/paired_bench.h"
#include "clientcommon/transport/KWCommTestSupport.h"
#include "clientcommon/transport/KWTCPChannel.h"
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

// --- Ours against a plain C echo server in a process of its own, alternating call by call. The
// request carries a block of state.range(0) bytes and the answer returns it; the echo moves the same
// count each way with send and recv. Our answering end runs in a process of its own too
// (kw_channel_echo_server), so that both sides cross the same process boundary over loopback TCP
// with TCP_NODELAY. Both servers inherit this program's CPU affinity: run it under
// `taskset -c 8-11` to hold every side to the same cores.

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

// Where the round-trip threads run: nowhere in particular on one core; otherwise each role on the
// core given to it.
struct TPlacement {
    cpu_set_t All;
    std::vector<int> Cpus;

    explicit TPlacement(size_t ACoresNeeded) {
        CPU_ZERO(&All);
        if (sched_getaffinity(0, sizeof(All), &All) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &All)) Cpus.push_back(cpu);
        if (Cpus.size() < ACoresNeeded) Cpus.clear();
    }
    bool Pinning() const { return !Cpus.empty(); }
    // Thread ATid (0: the calling one) to the ACore-th core of the placement.
    void Pin(pid_t ATid, size_t ACore) const {
        if (!Pinning()) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(Cpus[ACore], &one);
        sched_setaffinity(ATid, sizeof(one), &one);
    }
    void Release(pid_t ATid) const {
        if (Pinning()) sched_setaffinity(ATid, sizeof(All), &All);
    }
};

struct TPlainEcho {
    std::unique_ptr<TIdTCPConnection> A, B;
    std::thread Echo;
    size_t Size;
    std::vector<uint8_t> Message;

    TPlainEcho(size_t ASize, const TPlacement& APlacement) : Size(ASize), Message(ASize, 0x5A) {
        IdSocketPair(A, B);
        int on = 1;
        ::setsockopt(A->Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        ::setsockopt(B->Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        Echo = std::thread([this, &APlacement] {
            APlacement.Pin(0, 1);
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

// A server program beside this one, started with pipes on its standard input and output: the
// port it prints, and its end when the input closes.
struct TServerProcess {
    pid_t Pid = -1;
    int Input = -1;
    int32_t Port = 0;

    explicit TServerProcess(const char* AProgram) {
        char self[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
        path = path.substr(0, path.rfind('/') + 1) + AProgram;
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {path.data(), nullptr};
        if (posix_spawn(&Pid, path.c_str(), &actions, nullptr, argv, environ) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        Input = in[1];
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        Port = line.empty() ? 0 : std::atoi(line.c_str());
    }
    ~TServerProcess() {
        if (Input >= 0) ::close(Input);
        if (Pid > 0) ::waitpid(Pid, nullptr, 0);
    }
};

std::unique_ptr<TIdTCPClient> ConnectTo(int32_t APort) {
    auto client = std::make_unique<TIdTCPClient>("127.0.0.1", APort);
    client->Connect();
    client->SetUseNagle(false);
    return client;
}

void BM_ChannelRoundTripVsPlainEcho(benchmark::State& state) {
    SetDebugOutputSink(nullptr);
    const auto size = static_cast<size_t>(state.range(0));
    TServerProcess plainServer("kw_plain_echo_server"), channelServer("kw_channel_echo_server");
    if (plainServer.Port == 0 || channelServer.Port == 0) {
        state.SkipWithError("an echo server did not start");
        return;
    }
    std::unique_ptr<TIdTCPClient> plain = ConnectTo(plainServer.Port);
    TBenchEnd channel;
    channel.Start(ConnectTo(channelServer.Port), nullptr, nullptr);
    IKWDataPtr data = CreateKWData();
    data->WriteRawData("Payload", std::vector<uint8_t>(size, 0x5A));
    // The echo's block on a 64-byte boundary, its best case: the kernel copies a receive several
    // times slower on some processors when the block lies elsewhere within 64 bytes.
    std::vector<uint8_t> storage(size + 64, 0x5A);
    uint8_t* message = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
    kwbench::Paired(
        state, [&] { benchmark::DoNotOptimize(channel.Channel->SendRequest("Echo", data, 30)); },
        [&] {
            SendAll(plain->Handle(), message, size);
            RecvAll(plain->Handle(), message, size);
        });
    channel.Stop();
    plain->Disconnect();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChannelRoundTripVsPlainEcho)->Arg(64)->Arg(64 << 10)->UseManualTime()->MinTime(1.0);

}  // namespace

namespace {

// The plain echo with the one hand-off our link has more: the answer is read by a reader thread of
// the calling end and handed to the caller, who watches for it as the channel's callers do (yields
// for up to 200 us, then sleeps on a condition variable). Against the plain echo it is the floor of
// the channel's figure: the cost of that thread switch alone, without a tree or a message format.
struct THandOffEcho {
    std::unique_ptr<TIdTCPConnection> A, B;
    std::thread Echo, Reader;
    size_t Size;
    std::vector<uint8_t> Message;
    std::mutex Lock;
    std::condition_variable Answered;
    bool Done = false;
    std::atomic<bool> DoneFlag{false};

    explicit THandOffEcho(size_t ASize) : Size(ASize), Message(ASize, 0x5A) {
        IdSocketPair(A, B);
        int on = 1;
        ::setsockopt(A->Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        ::setsockopt(B->Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        Echo = std::thread([this] {
            std::vector<uint8_t> buffer(Size);
            while (RecvAll(B->Handle(), buffer.data(), Size) && SendAll(B->Handle(), buffer.data(), Size)) {
            }
        });
        Reader = std::thread([this] {
            std::vector<uint8_t> buffer(Size);
            while (RecvAll(A->Handle(), buffer.data(), Size)) {
                {
                    std::lock_guard<std::mutex> guard(Lock);
                    Done = true;
                    DoneFlag.store(true, std::memory_order_release);
                }
                Answered.notify_all();
            }
        });
    }
    void RoundTrip() {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Done = false;
            DoneFlag.store(false, std::memory_order_relaxed);
        }
        SendAll(A->Handle(), Message.data(), Size);
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (!DoneFlag.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        std::unique_lock<std::mutex> guard(Lock);
        Answered.wait(guard, [this] { return Done; });
    }
    ~THandOffEcho() {
        ::shutdown(A->Handle(), SHUT_RDWR);
        Echo.join();
        Reader.join();
    }
};

void BM_HandOffEchoVsPlainEcho(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    const TPlacement placement(2);  // none: this pair is measured on one core
    THandOffEcho handOff(size);
    TPlainEcho plain(size, placement);
    // Both move the same bytes each way with the same calls; the hand-off adds one thread and its wake.
    kwbench::Paired(state, [&] { handOff.RoundTrip(); }, [&] { plain.RoundTrip(); });
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HandOffEchoVsPlainEcho)->Arg(64)->Arg(64 << 10)->UseManualTime()->MinTime(1.0);

void BM_ChannelRoundTripVsHandOffEcho(benchmark::State& state) {
    TBenchLink& link = Link();
    const auto size = static_cast<size_t>(state.range(0));
    IKWDataPtr data = CreateKWData();
    data->WriteRawData("Payload", std::vector<uint8_t>(size, 0x5A));
    THandOffEcho handOff(size);
    // The request carries the block and the answer returns it, as the echo's message does.
    kwbench::Paired(
        state, [&] { benchmark::DoNotOptimize(link.Client.Channel->SendRequest("Echo", data, 30)); },
        [&] { handOff.RoundTrip(); });
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChannelRoundTripVsHandOffEcho)->Arg(64)->Arg(64 << 10)->UseManualTime()->MinTime(1.0);

}  // namespace
