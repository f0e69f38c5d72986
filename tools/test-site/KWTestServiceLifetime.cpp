/*
 * Ties a service's procedures to its lifetime: a call that comes after the end is answered with an
 * exception, and End waits for the calls still counted. FLock guards both the ended flag and the
 * count, so a call is either counted before End sets the flag or refused.
 */
#include "tools/test-site/KWTestServiceLifetime.h"

#include "clientcommon/transport/KWCommunicationErrors.h"

namespace kw::testing {

TKWTestSiteServer::TProcedure TKWTestServiceLifetime::Procedure(std::weak_ptr<TKWTestServiceLifetime> AWeak,
                                                                std::string AComponent,
                                                                TKWTestSiteServer::TProcedure AAnswer) {
    // Holds the service weakly, so a registered procedure does not keep it alive.
    return [AWeak = std::move(AWeak), AComponent = std::move(AComponent), AAnswer = std::move(AAnswer)](
               const IKWRequestPtr& ARequest, const IKWDataPtr& AData) {
        IKWDataPtr answer;
        if (!Run(AWeak, [&] { answer = AAnswer(ARequest, AData); }))
            throw EKWCommunication(AComponent + " has ended");
        return answer;
    };
}

void TKWTestServiceLifetime::Serve(TKWTestSiteServer& AServer, const std::weak_ptr<TKWTestServiceLifetime>& AWeak,
                                   const std::string& AComponent, const std::string& AProcedure,
                                   TKWProcedureKind AKind, TKWTestSiteServer::TProcedure AAnswer) {
    AServer.RegisterProcedure(AComponent, AProcedure, AKind, Procedure(AWeak, AComponent, std::move(AAnswer)));
}

void TKWTestServiceLifetime::Serve(TKWTestSiteServer& AServer, const std::weak_ptr<TKWTestServiceLifetime>& AWeak,
                                   const std::string& AComponent, const std::string& AProcedure,
                                   TKWTestSiteServer::TProcedure AAnswer) {
    AServer.RegisterProcedure(AComponent, AProcedure, Procedure(AWeak, AComponent, std::move(AAnswer)));
}

void TKWTestServiceLifetime::End() {
    std::unique_lock<std::mutex> lock(FLock);
    FEnded = true;
    // Must not be reached from inside a counted call, whose own count would keep this waiting
    // forever.
    FIdle.wait(lock, [&] { return FRunning == 0; });
}

bool TKWTestServiceLifetime::Enter() {
    std::lock_guard<std::mutex> guard(FLock);
    // A refused call is not counted, so it must not be paired with Leave.
    if (FEnded) return false;
    ++FRunning;
    return true;
}

void TKWTestServiceLifetime::Leave() {
    std::lock_guard<std::mutex> guard(FLock);
    // With two calls running, the first Leave makes the count 1 and wakes nobody; the second makes
    // it 0 and releases End.
    if (--FRunning == 0) FIdle.notify_all();
}

}  // namespace kw::testing
