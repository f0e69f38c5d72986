#pragma once
// For tests of the Direct3D engine: the library started over a list of monitors the test owns,
// with a resource manager of the test's choosing, and everything put back afterwards.

#include <gtest/gtest.h>

#include <vector>

#include "clientcommon/media/KWGPUSupport.h"
#include "sdk/visual/render/KWDirectX.h"

namespace kw::testing {

class TDirectXTest : public ::testing::Test {
protected:
    // Call from SetUp, after Monitors is filled.
    void StartDirectX(IKWDirectXResources* AResources) {
        KWVideoFeatures().ClientCanMonitoring = true;
        KWVideoFeatures().BackBufferFormat = D3DFMT_X8R8G8B8;
        KWSetDirectXResources(AResources);
        TKWDirectXHost host;
        host.Monitors = [this] { return Monitors; };
        FSavedHost = KWSetDirectXHost(host);
        InitalizeDirectX();
    }
    void TearDown() override {
        FinalizeDirectX();
        KWSetDirectXResources(nullptr);
        KWSetDirectXHost(FSavedHost);
        KWVideoFeatures() = TKWVideoFeatures();
    }
    // The device of monitor 0.
    TKWDirectX* MakeDevice() {
        KWDirectXManager()->CreateDirectX(0, 0, false);
        return KWDirectXManager()->GetDirectXByMonitorIndex(0);
    }

    std::vector<TKWMonitor> Monitors;

private:
    TKWDirectXHost FSavedHost;
};

}  // namespace kw::testing
