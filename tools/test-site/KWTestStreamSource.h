#pragma once
// A stream source for tests and benchmarks: sends "Stream" datagrams from a test site server to
// the streams its clients announced ("CreateTCPStream"), a set number of records per second for
// each stream. Every record carries its running number as "Sequence" (from 0), so a reader can
// check order and gaps. Sent directly, a slow reader holds the source up (what a benchmark
// wants); queued, records go through each link's capped send queue, so a reader that stops is
// dropped instead (what a simulated camera does).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/WinSync.h"
#include "tools/test-site/KWTestSiteServer.h"

namespace kw::testing {

class TKWTestStreamSource {
public:
    // Extra content of record ASequence of a stream, written beside "Sequence".
    using TFill = std::function<void(const TGUID& AStreamID, int32_t ASequence, const IKWDataPtr& AData)>;

    TKWTestStreamSource(TKWTestSiteServer& AServer, std::string AStreamClass, TFill AFill = nullptr)
        : FServer(AServer), FStreamClass(std::move(AStreamClass)), FFill(std::move(AFill)) {}
    ~TKWTestStreamSource() { Stop(); }
    TKWTestStreamSource(const TKWTestStreamSource&) = delete;
    TKWTestStreamSource& operator=(const TKWTestStreamSource&) = delete;

    // Sends ACount records to each stream (a negative count: until Stop), ARatePerSecond per
    // stream (0: as fast as the links take them), on a thread of its own. A stream nobody
    // announced, or whose link was dropped, is skipped and counted as missed.
    void Start(std::vector<TGUID> AStreams, int32_t ARatePerSecond, int32_t ACount);
    // Through the links' send queues instead of waiting for each send (set before Start).
    void SetQueued(bool AValue) { FQueued = AValue; }
    // The first AFrames records are due at the start, sent at once, the others paced after them
    // (set before Start): a stream that begins behind its clock catches up with it.
    void SetLead(int32_t AFrames) { FLead = AFrames; }
    // The clock the records are paced by began AMicroseconds before the start (set before
    // Start): a camera's stream keeps to the moments the camera takes its frames.
    void SetPhase(int64_t AMicroseconds) { FPhase = AMicroseconds; }
    // Ends the sending early and waits for the thread.
    void Stop();
    // Waits until every record went out; false after the time-out.
    bool WaitFinished(uint32_t AMilliseconds) { return WaitForSingleObject(FFinished, AMilliseconds) == WAIT_OBJECT_0; }
    int64_t Sent() const { return FSent.load(); }
    int64_t Missed() const { return FMissed.load(); }

private:
    void Run(std::vector<TGUID> AStreams, int32_t ARatePerSecond, int32_t ACount);

    TKWTestSiteServer& FServer;
    const std::string FStreamClass;
    const TFill FFill;
    std::thread FThread;
    TWinEvent FStop{true, false};
    TWinEvent FFinished{true, false};
    std::atomic<int64_t> FSent{0};
    std::atomic<int64_t> FMissed{0};
    std::atomic<bool> FQueued{false};
    std::atomic<int32_t> FLead{0};
    std::atomic<int64_t> FPhase{0};
};

}  // namespace kw::testing
