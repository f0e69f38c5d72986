// The lifetime of a simulated-site service as the site's servers see it. A service leaves its
// handlers with servers that outlive it; each handler runs through Run, which calls it only
// while the service has not ended. End, first thing in the service's destructor, waits for the
// handlers under way and turns later ones away (so it must not be called from a handler).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tools/test-site/KWTestSiteServer.h"

namespace kw::testing {

class TKWTestServiceLifetime {
public:
    // Calls AHandler unless the service has ended (or is gone); says whether it was called.
    template <class F>
    static bool Run(const std::weak_ptr<TKWTestServiceLifetime>& AWeak, F&& AHandler) {
        std::shared_ptr<TKWTestServiceLifetime> life = AWeak.lock();
        if (!life || !life->Enter()) return false;
        struct TLeave {
            TKWTestServiceLifetime& Life;
            ~TLeave() { Life.Leave(); }
        } leave{*life};
        AHandler();
        return true;
    }
    // A server procedure that answers through AAnswer while the service lives and fails with
    // "<AComponent> has ended" after.
    static TKWTestSiteServer::TProcedure Procedure(std::weak_ptr<TKWTestServiceLifetime> AWeak, std::string AComponent,
                                                   TKWTestSiteServer::TProcedure AAnswer);
    // Registers Procedure(AWeak, AComponent, AAnswer) as AComponent's AProcedure of the kind on AServer.
    static void Serve(TKWTestSiteServer& AServer, const std::weak_ptr<TKWTestServiceLifetime>& AWeak,
                      const std::string& AComponent, const std::string& AProcedure, TKWProcedureKind AKind,
                      TKWTestSiteServer::TProcedure AAnswer);
    // A test's own stand-in for a service's procedure (the kind of the one it replaces stays).
    static void Serve(TKWTestSiteServer& AServer, const std::weak_ptr<TKWTestServiceLifetime>& AWeak,
                      const std::string& AComponent, const std::string& AProcedure, TKWTestSiteServer::TProcedure AAnswer);
    void End();

private:
    bool Enter();
    void Leave();

    std::mutex FLock;
    std::condition_variable FIdle;
    int32_t FRunning = 0;
    bool FEnded = false;
};

}  // namespace kw::testing
