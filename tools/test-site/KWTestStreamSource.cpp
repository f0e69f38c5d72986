/*
 * Sends numbered records to a set of streams from one worker thread, paced against a steady clock.
 * Start ends any earlier run before launching the next, and Stop signals the thread and joins it.
 * The sent and missed counts run on across restarts.
 */
#include "tools/test-site/KWTestStreamSource.h"

#include <algorithm>
#include <chrono>

#include "common/KWDebugOutput.h"

namespace kw::testing {

void TKWTestStreamSource::Start(std::vector<TGUID> AStreams, int32_t ARatePerSecond, int32_t ACount) {
    // Joins the old thread first: assigning to a joinable std::thread would terminate the program.
    Stop();
    FStop.ResetEvent();
    FFinished.ResetEvent();
    FThread = std::thread([this, streams = std::move(AStreams), ARatePerSecond, ACount]() mutable {
        Run(std::move(streams), ARatePerSecond, ACount);
    });
}

void TKWTestStreamSource::Stop() {
    FStop.SetEvent();
    if (FThread.joinable()) FThread.join();
}

void TKWTestStreamSource::Run(std::vector<TGUID> AStreams, int32_t ARatePerSecond, int32_t ACount) {
    SetCurrentThreadName("TKWTestStreamSource");
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now() - std::chrono::microseconds(FPhase.load());
    for (int32_t sequence = 0; ACount < 0 || sequence < ACount; ++sequence) {
        // At rate 25, lead 5 and phase 0, records 0 to 5 are due at once and record 6 after 40 ms;
        // a phase of 10000 makes that 30 ms.
        if (ARatePerSecond > 0) {
            // Paced from the start, so that slow sends do not stretch the rate.
            const Clock::time_point due =
                start + std::chrono::microseconds(int64_t{1000000} * std::max(0, sequence - FLead.load()) / ARatePerSecond);
            // Never before it is due (a frame is not sent before it is taken).
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            if (wait > 0 && WaitForSingleObject(FStop, static_cast<uint32_t>(wait)) == WAIT_OBJECT_0) break;
        }
        // Catches a stop when no wait took place, as at rate 0 or when running late.
        if (FStop.IsSignaled()) break;
        for (const TGUID& stream : AStreams) {
            IKWDataPtr data = CreateKWData();
            data->WriteInteger("Sequence", sequence);
            if (FFill) FFill(stream, sequence, data);
            // Stays false when the send ends in a logged error, which then counts as missed.
            bool sent = false;
            CallAndLogErrors([&] {
                sent = FQueued ? FServer.PushStreamData(stream, FStreamClass, data) : FServer.SendStreamData(stream, FStreamClass, data);
            });
            ++(sent ? FSent : FMissed);
        }
    }
    FFinished.SetEvent();
}

}  // namespace kw::testing
