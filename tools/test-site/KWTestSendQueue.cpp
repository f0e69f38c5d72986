/*
 * Passes datagrams from callers to one sending thread and gives up on a link that falls too far
 * behind. Push queues under FLock and wakes Run, which takes items from the front and sends them
 * with the lock released. A push over the cap or a failed send goes to DropLink, which empties the
 * queue and shuts the socket down. The destructor closes the queue, breaks off a send in progress
 * and then joins.
 */
#include "tools/test-site/KWTestSendQueue.h"

#include "clientcommon/transport/KWTCPChannel.h"
#include "common/KWDebugOutput.h"
#include "platform/WinDebug.h"

namespace kw::testing {

TKWTestSendQueue::TKWTestSendQueue(IKWSessionPtr ASession, int64_t ACapBytes)
    : FSession(std::move(ASession)), FCapBytes(ACapBytes) {
    FThread = std::thread([this] { Run(); });
}

namespace {

// Shuts the socket itself down: a send that waits for a peer which stopped reading holds the
// link's write lock, so a close notice could not go out before it.
void ShutDownLink(const IKWSessionPtr& ASession) {
    IKWTCPChannelPtr channel = ASession->GetTCPChannel();
    if (!channel) return;
    if (TKWTCPConnection* connection = channel->GetObject()->Connection())
        if (TIdTCPConnection* socket = connection->TCPConnection()) socket->Disconnect();
    channel->GetObject()->Terminate();
}

}  // namespace

TKWTestSendQueue::~TKWTestSendQueue() {
    Close();
    bool sending;
    {
        // Read after Close: Run tests FClosed and sets FSending under one hold of the lock, so no
        // new send can begin from here on. A send already under way may be waiting for the peer
        // and would hold up the join.
        std::lock_guard<std::mutex> guard(FLock);
        sending = FSending;
    }
    if (sending) ShutDownLink(FSession);
    if (FThread.joinable()) FThread.join();
    if (sending) DebugPrint("TKWTestSendQueue: a send to " + FSession->GetNetAddress().ToString() + " was waiting, link shut down");
}

bool TKWTestSendQueue::Push(const std::string& ACommand, const IKWDataPtr& AData) {
    const int64_t size = AData ? AData->GetSize() : 0;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FClosed) return false;
        // Reaching the cap exactly still fits: with a cap of 100 and 60 bytes held, 40 more are
        // taken, while 41 drop the link.
        if (FBytes + size <= FCapBytes) {
            FItems.emplace_back(ACommand, AData);
            FBytes += size;
            FChanged.notify_all();
            return true;
        }
    }
    // Called with FLock released, since DropLink locks it again and the mutex is not recursive.
    DropLink("send queue over " + std::to_string(FCapBytes) + " bytes");
    return false;
}

void TKWTestSendQueue::DropLink(const std::string& AReason) {
    std::deque<std::pair<std::string, IKWDataPtr>> items;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Push and a failed send can both get here; only the first logs and shuts the link down.
        if (FDropped) return;
        FDropped = FClosed = true;
        // Swapped into a local, so the queued data is released outside the lock.
        items.swap(FItems);
        FBytes = 0;
        FChanged.notify_all();
    }
    const TKWNetworkAddress peer = FSession->GetNetAddress();
    DebugPrint("TKWTestSendQueue: " + AReason + ", link of session \"" + FSession->GetKey() + "\" to " + peer.ToString() +
               " dropped");
    ShutDownLink(FSession);
}

void TKWTestSendQueue::Close() {
    std::lock_guard<std::mutex> guard(FLock);
    FClosed = true;
    FItems.clear();
    FBytes = 0;
    FChanged.notify_all();
}

bool TKWTestSendQueue::Finished() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FFinished;
}

int64_t TKWTestSendQueue::QueuedBytes() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FBytes;
}

bool TKWTestSendQueue::Dropped() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FDropped;
}

void TKWTestSendQueue::Run() {
    SetCurrentThreadName("TKWTestSendQueue");
    for (;;) {
        std::pair<std::string, IKWDataPtr> item;
        int64_t size = 0;
        {
            std::unique_lock<std::mutex> guard(FLock);
            FChanged.wait(guard, [&] { return FClosed || !FItems.empty(); });
            // Tested before the queue is touched, so closing wins over items still waiting.
            if (FClosed) break;
            item = std::move(FItems.front());
            FItems.pop_front();
            FSending = true;
            size = item.second ? item.second->GetSize() : 0;
        }
        bool sent = false;
        try {
            FSession->SendDatagram(item.first, item.second);
            sent = true;
        } catch (const std::exception& e) {
            DropLink(std::string("send failed (") + e.what() + ")");
        }
        // Close or DropLink may have zeroed FBytes during the send; subtracting then would take it
        // below zero, hence the FClosed test.
        std::lock_guard<std::mutex> guard(FLock);
        FSending = false;
        // Counted out only once written, so that the bytes a blocked send holds stay under the cap.
        if (sent && !FClosed) FBytes -= size;
        if (!sent) break;
    }
    std::lock_guard<std::mutex> guard(FLock);
    FFinished = true;
}

}  // namespace kw::testing
