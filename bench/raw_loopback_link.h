// The outside peer of the event benchmarks: one TCP connection on loopback, written by the
// benchmark and read by one thread that counts the bytes, as the limit of the machine for
// carrying the same bytes from one thread to another.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kwbench {

struct TRawLink {
    int Writer = -1, Reader = -1;
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Changed;
    int64_t Bytes = 0;

    TRawLink() {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        Writer = socket(AF_INET, SOCK_STREAM, 0);
        connect(Writer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        Reader = accept(listener, nullptr, nullptr);
        close(listener);
        int one = 1;
        setsockopt(Writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Thread = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t n = read(Reader, buffer.data(), buffer.size());
                if (n <= 0) return;
                std::lock_guard<std::mutex> guard(Lock);
                Bytes += n;
                Changed.notify_all();
            }
        });
    }
    // The writer's end closed first: the reader then sees the end of the stream and returns.
    ~TRawLink() {
        if (Writer >= 0) shutdown(Writer, SHUT_WR);
        if (Thread.joinable()) Thread.join();
        if (Writer >= 0) close(Writer);
        if (Reader >= 0) close(Reader);
    }
    TRawLink(const TRawLink&) = delete;
    TRawLink& operator=(const TRawLink&) = delete;
    int64_t Received() {
        std::lock_guard<std::mutex> guard(Lock);
        return Bytes;
    }
    void WaitFor(int64_t ABytes) {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [&] { return Bytes >= ABytes; });
    }
    // Writes the message and waits until the reader has it all; false when the write failed.
    bool RoundTrip(const std::vector<char>& AMessage) {
        const int64_t target = Received() + static_cast<int64_t>(AMessage.size());
        if (write(Writer, AMessage.data(), AMessage.size()) != static_cast<ssize_t>(AMessage.size())) return false;
        WaitFor(target);
        return true;
    }
};

}  // namespace kwbench
