#pragma once
// For tests and fuzz programs: the live engine over camera sessions that start no stream and send
// nothing themselves, so that streams can be subscribed, asked for motion information and fed
// records by hand (OnRead).

#include <memory>
#include <vector>

#include "clientcommon/live/KWVideoMonitoring.h"

namespace kw {

class TKWQuietCameraSession : public TKWVideoMonitoring::TCameraSession {
public:
    explicit TKWQuietCameraSession(TKWVideoMonitoring::TCameraSubItem& ASub) : TCameraSession(ASub, "Quiet") {}
    void StartStream() override {}
    void UpdateMotionInfo(const std::vector<TGUID>&) override {}

protected:
    void StopTCP(bool) override {}
};

class TKWQuietVideoMonitoring : public TKWVideoMonitoring {
public:
    TKWQuietVideoMonitoring() : TKWVideoMonitoring(vflLossOfServer) {}
    ~TKWQuietVideoMonitoring() override { Shutdown(); }

protected:
    TCameraSessionPtr CreateSession(TCameraSubItem& ASub) override { return std::make_shared<TKWQuietCameraSession>(ASub); }
};

}  // namespace kw
