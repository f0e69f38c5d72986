#pragma once
// The outgoing datagrams of one session of a test site server, sent in order by a thread of
// their own so that a slow link never holds up the sender or the other links. The queue is
// capped in bytes: a client that stops reading fills it, and past the cap the link is dropped
// and everything queued for it is let go, so memory stays bounded whatever a client does.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "clientcommon/transport/KWCommunication.h"

namespace kw::testing {

constexpr int64_t KWTestSendQueueDefaultCap = 8 * 1024 * 1024;

class TKWTestSendQueue {
public:
    TKWTestSendQueue(IKWSessionPtr ASession, int64_t ACapBytes);
    ~TKWTestSendQueue();
    TKWTestSendQueue(const TKWTestSendQueue&) = delete;
    TKWTestSendQueue& operator=(const TKWTestSendQueue&) = delete;

    // Queues one datagram; false once the link is dropped or closed (the datagram is let go).
    bool Push(const std::string& ACommand, const IKWDataPtr& AData);
    // Ends the thread; what is still queued is let go. Safe to repeat.
    void Close();
    // The thread has ended (the queue may be destroyed without waiting).
    bool Finished() const;
    int64_t QueuedBytes() const;
    bool Dropped() const;
    IKWSession* Session() const { return FSession.Get(); }

private:
    void Run();
    void DropLink(const std::string& AReason);

    IKWSessionPtr FSession;
    const int64_t FCapBytes;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::pair<std::string, IKWDataPtr>> FItems;
    int64_t FBytes = 0;
    bool FClosed = false, FDropped = false, FFinished = false;
    bool FSending = false;  // the thread is inside a send
    std::thread FThread;
};

}  // namespace kw::testing
