#include "tools/test-site/KWTestSiteLive.h"

#include <algorithm>

#include "clientcommon/transport/KWCommunicationErrors.h"
#include "common/KWDebugOutput.h"

namespace kw::testing {

namespace {
const char* const kComponent = "VideoMonitoringManager";
}

TKWTestSiteLive::TKWTestSiteLive(TKWTestSite& ASite, TKWTestMediaStore& AMedia)
    : FLifetime(std::make_shared<TKWTestServiceLifetime>()), FSite(ASite), FMedia(AMedia) {
    // Every procedure here changes only the caller's own: its streams and what it reports of itself.
    auto serve = [this](TKWTestSiteServer& AServer, const std::string& AProcedure, TKWTestSiteServer::TProcedure AAnswer) {
        TKWTestServiceLifetime::Serve(AServer, FLifetime, kComponent, AProcedure, TKWProcedureKind::ChangesOwnSession,
                                      std::move(AAnswer));
    };
    for (size_t i = 0; i < FSite.ServerCount(); ++i) {
        TKWTestSiteServer* server = FSite.Server(i);
        if (!server) continue;
        serve(*server, "StartVideoMonitoringTCP",
              [this, i](const IKWRequestPtr&, const IKWDataPtr& AData) { return Start(i, AData); });
        serve(*server, "StopVideoMonitoringTCP", [this](const IKWRequestPtr&, const IKWDataPtr& AData) {
            Keep("StopVideoMonitoringTCP", AData);
            Stop(AData->ReadGUID("StreamID", TGUID{}));
            return CreateKWData();
        });
        for (const char* procedure : {"SetMotionInfo", "ReportCamerasResolutionAndBandwidth", "LogEvent"})
            serve(*server, procedure, [this, name = std::string(procedure)](const IKWRequestPtr&, const IKWDataPtr& AData) {
                Keep(name, AData);
                return CreateKWData();
            });
    }
}

TKWTestSiteLive::~TKWTestSiteLive() { End(); }

void TKWTestSiteLive::End() {
    FLifetime->End();
    StopAll();
    // No start comes any more: the waiting ones find their streams gone.
    std::vector<std::thread> waiting;
    {
        std::lock_guard<std::mutex> guard(FLock);
        waiting.swap(FWaiting);
    }
    for (std::thread& t : waiting) t.join();
}

void TKWTestSiteLive::Keep(const std::string& AProcedure, const IKWDataPtr& AData) {
    DebugPrint("Simulated site: " + AProcedure);
    std::lock_guard<std::mutex> guard(FLock);
    FRequests.push_back({AProcedure, AData ? AData->Clone() : CreateKWData()});
}

IKWDataPtr TKWTestSiteLive::Start(size_t AServer, const IKWDataPtr& AData) {
    Keep("StartVideoMonitoringTCP", AData);
    const TGUID streamID = AData->ReadGUID("StreamID", TGUID{});
    const TGUID cameraID = AData->ReadGUID("CameraID", TGUID{});
    if (streamID.IsEmpty()) throw EKWCommunication("StartVideoMonitoringTCP: no StreamID");
    if (AData->ReadGUID("SiteID", TGUID{}) != FSite.SiteID()) throw EKWCommunication("StartVideoMonitoringTCP: unknown site");
    if (!FMedia.Camera(cameraID)) throw EKWCommunication("StartVideoMonitoringTCP: unknown camera");
    if (!FSite.Server(AServer)) throw EKWCommunication("StartVideoMonitoringTCP: the server is stopping");
    // Never made on the session's thread: its other requests (other cameras' starts among them)
    // would wait seconds behind it.
    std::shared_ptr<const TKWTestMediaLoop> loop = FMedia.MadeLoop(cameraID);
    std::unique_ptr<TKWTestStreamSource> source = loop ? Send(AServer, streamID, cameraID, loop) : nullptr;
    if (loop && !source) throw EKWCommunication("StartVideoMonitoringTCP: the server is stopping");
    TStream previous;
    {
        std::lock_guard<std::mutex> guard(FLock);
        const uint64_t serial = ++FSerial;
        previous = std::exchange(FStreams[streamID], TStream{AServer, cameraID, serial, std::move(source)});
        if (!loop)
            FWaiting.emplace_back([this, AServer, streamID, cameraID, serial] { StartWhenMade(AServer, streamID, cameraID, serial); });
    }
    return CreateKWData();
}

std::unique_ptr<TKWTestStreamSource> TKWTestSiteLive::Send(size_t AServer, const TGUID& AStreamID, const TGUID& ACameraID,
                                                           std::shared_ptr<const TKWTestMediaLoop> ALoop, int64_t AFirst) {
    TKWTestSiteServer* server = FSite.Server(AServer);
    if (!server) return nullptr;
    const int32_t rate = ALoop->Source().FrameRate, bframes = ALoop->Source().BFrames;
    // From the key frame of the GOP the camera shows, the frames up to the camera's at once: the
    // client shows the first frame it gets, and the stream keeps step with the camera (the
    // analytics' events come with their frames).
    const TUTCTime now = GetUTCTime();
    const int64_t first = AFirst >= 0 ? AFirst : LiveStart(*ALoop, FMedia.Epoch(), now);
    const int64_t behind = std::clamp<int64_t>(LoopPositionAt(*ALoop, FMedia.Epoch(), now) - first, 0, ALoop->FrameCount());
    auto source = std::make_unique<TKWTestStreamSource>(*server, "Video", LiveFill(std::move(ALoop), FSite.SiteID(), ACameraID,
                                                                                      FMedia.Epoch(), first));
    // Through the links' send queues: a client that stops reading is dropped, as by a camera.
    source->SetQueued(true);
    // A camera with B-frames sends a reference picture only once it has taken the frames before
    // it in display order: its stream goes as many frames behind.
    source->SetLead(static_cast<int32_t>(std::max<int64_t>(0, behind - bframes)));
    // Each frame goes when the camera takes it, not up to a frame's time later.
    if (rate > 0 && now >= FMedia.Epoch())
        source->SetPhase(((now - FMedia.Epoch()) * 1000 * rate % 1000000) / rate);
    source->Start({AStreamID}, rate, -1);
    return source;
}

void TKWTestSiteLive::StartWhenMade(size_t AServer, TGUID AStreamID, TGUID ACameraID, uint64_t ASerial) {
    // The stream of this start, unless stopped or started again by a later request meanwhile.
    auto current = [&] {
        auto found = FStreams.find(AStreamID);
        return found != FStreams.end() && found->second.Serial == ASerial ? found : FStreams.end();
    };
    // The loop as soon as it is being made (from the GOP its camera showed then on): the stream
    // starts on the key frame of the GOP the camera shows once the making is a moment ahead of the
    // camera, so that the stream keeps step with it (a making slower than the camera, as a debug
    // build's, is waited for until it is ahead, or whole).
    std::shared_ptr<const TKWTestMediaLoop> loop = FMedia.StartedLoop(ACameraID);
    int64_t first = -1;
    if (loop) {
        const int32_t rate = std::max(1, loop->Source().FrameRate);
        for (;;) {
            const TUTCTime now = GetUTCTime();
            first = LiveStart(*loop, FMedia.Epoch(), now);
            if (loop->WaitLiveReadyFor(first, 20) && loop->WaitLiveReadyFor(LoopPositionAt(*loop, FMedia.Epoch(), now) + rate / 4, 20))
                break;
            if (loop->Failed()) break;
            std::lock_guard<std::mutex> guard(FLock);
            if (current() == FStreams.end()) return;
        }
    }
    // The loop whole: a first try that failed is tried again here, and a loop that cannot be made
    // ends the stream (started on it or not), as a server ends a stream it cannot serve.
    bool started = false;
    for (int step = 0; step < 2; ++step) {
        if (step == 1 || !loop) {
            try {
                loop = FMedia.Loop(ACameraID);
            } catch (const std::exception& e) {
                DebugPrint(std::string("Simulated site: the live loop of a camera could not be made: ") + e.what());
                loop = nullptr;
            }
        }
        std::unique_ptr<TKWTestStreamSource> ended;
        {
            std::lock_guard<std::mutex> guard(FLock);
            auto found = current();
            if (found == FStreams.end()) return;
            if (loop && started) return;  // made whole: the stream goes on
            // Started under the lock: a stop that comes meanwhile finds the sender to end.
            if (loop && !started) {
                std::unique_ptr<TKWTestStreamSource> source = Send(AServer, AStreamID, ACameraID, loop, step == 0 ? first : -1);
                if (source) {
                    found->second.Source = std::move(source);
                    started = true;
                    continue;
                }
            }
            ended = std::move(found->second.Source);
            FStreams.erase(found);
        }
        // Outside the lock: stopping waits for the sender thread.
        ended.reset();
        SendEnd(AServer, AStreamID, ACameraID);
        return;
    }
}

void TKWTestSiteLive::SendEnd(size_t AServer, const TGUID& AStreamID, const TGUID& ACameraID) {
    IKWDataPtr end = CreateKWData();
    end->WriteString("Command", "StopVideoMonitoringTCP");
    end->WriteGUID("CameraID", ACameraID);
    if (TKWTestSiteServer* server = FSite.Server(AServer)) server->PushStreamData(AStreamID, "VideoMonitoring", end);
}

void TKWTestSiteLive::Stop(const TGUID& AStreamID) {
    std::unique_ptr<TKWTestStreamSource> source;
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto found = FStreams.find(AStreamID);
        if (found == FStreams.end()) return;
        source = std::move(found->second.Source);
        FStreams.erase(found);
    }
    // Outside the lock: stopping waits for the sender thread.
    source.reset();
}

int32_t TKWTestSiteLive::EndStreams(std::map<TGUID, int64_t>* ASent) {
    std::map<TGUID, TStream> streams;
    {
        std::lock_guard<std::mutex> guard(FLock);
        streams.swap(FStreams);
    }
    for (auto& [id, stream] : streams) {
        if (stream.Source) stream.Source->Stop();
        if (ASent) (*ASent)[stream.CameraID] += stream.Source ? stream.Source->Sent() : 0;
        stream.Source.reset();
        SendEnd(stream.Server, id, stream.CameraID);
    }
    return static_cast<int32_t>(streams.size());
}

void TKWTestSiteLive::CrashServer(size_t AServer) {
    std::vector<std::unique_ptr<TKWTestStreamSource>> sources;
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (auto it = FStreams.begin(); it != FStreams.end();) {
            if (it->second.Server != AServer) {
                ++it;
                continue;
            }
            sources.push_back(std::move(it->second.Source));
            it = FStreams.erase(it);
        }
    }
    // Outside the lock: stopping waits for the sender threads.
    sources.clear();
    if (TKWTestSiteServer* server = FSite.Server(AServer)) server->Stop();
}

void TKWTestSiteLive::StopAll() {
    std::map<TGUID, TStream> streams;
    {
        std::lock_guard<std::mutex> guard(FLock);
        streams.swap(FStreams);
    }
    streams.clear();
}

std::vector<TKWTestSiteLive::TRequest> TKWTestSiteLive::Requests() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRequests;
}

int32_t TKWTestSiteLive::StreamCount() {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int32_t>(FStreams.size());
}

}  // namespace kw::testing
