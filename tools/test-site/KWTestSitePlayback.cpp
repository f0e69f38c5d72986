#include "tools/test-site/KWTestSitePlayback.h"

#include <algorithm>
#include <chrono>

#include "clientcommon/audio/KWAudioFrame.h"
#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/transport/KWCommunicationErrors.h"
#include "platform/MainThread.h"

namespace kw::testing {

namespace {
const char* const kKey = "PlaybackManager";
}

struct TKWTestSitePlayback::TSession {
    size_t Server = 0;
    IKWSessionPtr Session;
    std::vector<std::pair<TGUID, std::string>> SubDevices;  // in order of adding
    TUTCTime OpenTime = 0;
    // The play run.
    std::mutex Lock;
    std::condition_variable Wake;
    std::thread Sender;
    bool Stopping = false;
    bool Forward = true;
    int32_t PlaybackID = -1;
    int32_t KeyDistanceMs = 0;
    TUTCTime SentUpTo = 0;   // frames up to here (forward) or down to here (backward) are sent
    TUTCTime LoadUpTo = 0;   // what the client asked for
    TUTCTime AudioNext = 0;  // the next audio fragment a forward run sends
    // The next batch is the run's first: forward it starts at the key frame the reference time is
    // decoded from, backward it also sends the group the reference time is in.
    bool FromKeyFrame = false;
};

TKWTestSiteDescription RecordedCamerasSite(const std::vector<TGUID>& ACameras, const std::string& ACodec,
                                           int32_t AWidth, int32_t AHeight) {
    TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    for (auto& device : description.Devices) device.Cameras.clear();
    for (size_t i = 0; i < ACameras.size(); ++i) {
        TKWTestCamera camera;
        camera.ID = ACameras[i];
        camera.Name = "Recorded " + std::to_string(i + 1);
        camera.Video.Width = AWidth;
        camera.Video.Height = AHeight;
        camera.Video.FrameRate = 10;
        camera.Video.GOP = 10;
        camera.Video.LoopSeconds = 2;
        camera.Video.Codec = ACodec;
        description.Devices[0].Cameras.push_back(camera);
    }
    return description;
}

TKWTestSitePlayback::TKWTestSitePlayback(TKWTestSite& ASite, TKWTestMediaStore& AMedia, TUTCTime AStart,
                                         TUTCTime AEnd)
    : FLifetime(std::make_shared<TKWTestServiceLifetime>()), FSite(ASite), FMedia(AMedia), FStart(AStart), FEnd(AEnd) {
    for (const auto& device : FSite.Description().Devices)
        for (const auto& audio : device.AudioSources)
            if (audio.Codec == "G711U" && audio.SampleRate > 0) FAudioSources[audio.ID] = audio.SampleRate;
    const std::weak_ptr<TKWTestServiceLifetime> life = FLifetime;
    for (size_t i = 0; i < FSite.ServerCount(); ++i) {
        TKWTestSiteServer* server = FSite.Server(i);
        if (!server) continue;
        server->ServeSessions(
            kKey,
            [this, life, i](const IKWSessionPtr& ASession, const IKWDataPtr&, TKWSessionRequestEvent& AOnRequest) {
                const bool served = TKWTestServiceLifetime::Run(life, [&] {
                    auto session = std::make_shared<TSession>();
                    session->Server = i;
                    session->Session = ASession;
                    {
                        std::lock_guard<std::mutex> guard(FLock);
                        FSessions.push_back(session);
                    }
                    std::weak_ptr<TSession> weak = session;
                    AOnRequest = [this, life, weak](const IKWRequestPtr& ARequest) {
                        TKWTestServiceLifetime::Run(life, [&] {
                            std::shared_ptr<TSession> s = weak.lock();
                            if (!s) return;
                            try {
                                ARequest->SendResponse(Answer(s, ARequest->GetCommand(), ARequest->GetData()));
                            } catch (const std::exception& e) {
                                ARequest->SendError(e);
                            }
                        });
                    };
                });
                if (!served) throw Exception("PlaybackManager has ended");
            },
            [this, life](const IKWSessionPtr& ASession) {
                TKWTestServiceLifetime::Run(life, [&] {
                    std::shared_ptr<TSession> session;
                    {
                        std::lock_guard<std::mutex> guard(FLock);
                        auto found = std::find_if(FSessions.begin(), FSessions.end(),
                                                  [&](const auto& s) { return s->Session.Get() == ASession.Get(); });
                        if (found == FSessions.end()) return;
                        session = *found;
                        FSessions.erase(found);
                    }
                    StopPlay(session);
                    session->Session = nullptr;
                });
            },
            [this, life](const IKWDatagramPtr& ADatagram) {
                TKWTestServiceLifetime::Run(life, [&] {
                    if (std::shared_ptr<TSession> s = Find(ADatagram->GetSession())) {
                        Keep(s->Server, ADatagram->GetCommand(), ADatagram->GetData());
                        if (ADatagram->GetCommand() == "PlaybackStep") OnStep(s, ADatagram->GetData());
                    }
                });
            });
    }
}

TKWTestSitePlayback::~TKWTestSitePlayback() {
    // Held answers go first: their handlers wait for them, and the end waits for the handlers.
    {
        std::lock_guard<std::mutex> guard(FLock);
        FHeld.clear();
        FChanged.notify_all();
    }
    FLifetime->End();
    std::vector<std::shared_ptr<TSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(FLock);
        sessions.swap(FSessions);
    }
    for (auto& s : sessions) StopPlay(s);
}

void TKWTestSitePlayback::SetFeatures(std::vector<std::string> AFeatures) {
    std::lock_guard<std::mutex> guard(FLock);
    FFeatures = std::move(AFeatures);
}

void TKWTestSitePlayback::SetServerCameras(size_t AServer, std::vector<TGUID> ACameras) {
    std::lock_guard<std::mutex> guard(FLock);
    FServerCameras[AServer] = std::move(ACameras);
}

std::shared_ptr<TKWTestSitePlayback::TSession> TKWTestSitePlayback::Find(const IKWSessionPtr& ASession) {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto& s : FSessions)
        if (ASession && s->Session.Get() == ASession.Get()) return s;
    return nullptr;
}

void TKWTestSitePlayback::Keep(size_t AServer, const std::string& ACommand, const IKWDataPtr& AData) {
    std::lock_guard<std::mutex> guard(FLock);
    FRequests.push_back({AServer, ACommand, AData ? AData->Clone() : CreateKWData()});
    FChanged.notify_all();
}

void TKWTestSitePlayback::SetServerRange(size_t AServer, TUTCTime AStart, TUTCTime AEnd) {
    std::lock_guard<std::mutex> guard(FLock);
    FServerRanges[AServer] = {AStart, AEnd};
    FRecordings.clear();
}

std::vector<TKWTestSitePlayback::TRequest> TKWTestSitePlayback::Requests() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRequests;
}

std::vector<TKWTestSitePlayback::TRequest> TKWTestSitePlayback::Requests(const std::string& ACommand) {
    std::vector<TRequest> list;
    for (auto& r : Requests())
        if (r.Command == ACommand) list.push_back(r);
    return list;
}

bool TKWTestSitePlayback::WaitForRequest(const std::string& ACommand, int32_t AMilliseconds) {
    std::unique_lock<std::mutex> guard(FLock);
    return FChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds), [&] {
        return std::any_of(FRequests.begin(), FRequests.end(), [&](const auto& r) { return r.Command == ACommand; });
    });
}

std::vector<TUTCTime> TKWTestSitePlayback::SentFrames() {
    std::lock_guard<std::mutex> guard(FLock);
    return FSentFrames;
}

int32_t TKWTestSitePlayback::RunningPlays() {
    std::lock_guard<std::mutex> guard(FLock);
    int32_t count = 0;
    for (auto& s : FSessions) {
        std::lock_guard<std::mutex> inner(s->Lock);
        if (s->Sender.joinable() && !s->Stopping) ++count;
    }
    return count;
}

void TKWTestSitePlayback::SendToClients(size_t AServer, const IKWDataPtr& AData) {
    std::vector<IKWSessionPtr> targets;
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (auto& s : FSessions)
            if (s->Server == AServer && s->Session) targets.push_back(s->Session);
    }
    for (auto& t : targets) FSite.Server(AServer)->Push(t, "PlaybackData", AData);
}

std::shared_ptr<TKWTestRecording> TKWTestSitePlayback::Recording(size_t AServer, const TGUID& ACamera) {
    std::lock_guard<std::mutex> guard(FLock);
    auto cameras = FServerCameras.find(AServer);
    if (cameras != FServerCameras.end() &&
        std::find(cameras->second.begin(), cameras->second.end(), ACamera) == cameras->second.end())
        return nullptr;
    auto& recording = FRecordings[{AServer, ACamera}];
    if (!recording) {
        std::shared_ptr<const TKWTestMediaLoop> loop = FMedia.Loop(ACamera);
        if (!loop) return nullptr;
        auto range = FServerRanges.find(AServer);
        recording = range == FServerRanges.end()
                        ? std::make_shared<TKWTestRecording>(loop, FStart, FEnd)
                        : std::make_shared<TKWTestRecording>(loop, range->second.first, range->second.second);
    }
    return recording;
}

IKWDataPtr TKWTestSitePlayback::Item(const TGUID& ACamera, const TKWTestRecording& ARecording,
                                     const TKWTestRecording::TPosition& APos, bool AWriteFrame) {
    IKWDataPtr item = ARecording.Loop().PlaybackRecord(APos.Frame, APos.Time, ACamera);
    if (!AWriteFrame) item->Remove("Frame");
    item->WriteGUID("SubDeviceID", ACamera);
    item->WriteString("StreamClass", "Video");
    TKWTestRecording::TPosition key;
    if (!item->ReadBoolean("KeyFrame") && ARecording.KeyFrameAt(APos.Time, key)) {
        item->WriteUTCTime("KeyFrameTime", key.Time);
        // Each difference frame is decoded on the frame before it in the stream (B-frames too),
        // which a server names so that a client can rebuild the chain back to the key frame.
        TKWTestRecording::TPosition previous = APos;
        if (ARecording.Previous(previous)) item->WriteUTCTime("ReferenceFrameTime", previous.Time);
    }
    return item;
}

bool TKWTestSitePlayback::AudioFragmentAt(TUTCTime ATime, TUTCTime& AFragment) const {
    if (ATime < FStart || ATime >= FEnd) return false;
    AFragment = FStart + (ATime - FStart) / AudioFragmentMs * AudioFragmentMs;
    return true;
}

IKWDataPtr TKWTestSitePlayback::AudioItem(const TGUID& ASource, TUTCTime AFragment) {
    const int32_t rate = FAudioSources.at(ASource);
    const TKWAudioFormat format = TKWAudioFormat::Create(acG711_PCMU, rate, rate * 8);
    const int32_t samples = static_cast<int32_t>(rate * AudioFrameMs / 1000);
    IKWAudioFrameListPtr list;
    for (TUTCTime t = AFragment; t < AFragment + AudioFragmentMs && t < FEnd; t += AudioFrameMs) {
        // Counted from the range's start, so that the tone and the IDs run on across fragments.
        const int64_t frame = (t - FStart) / AudioFrameMs;
        const std::vector<uint8_t> tone = audiotest::MuLawTone(static_cast<int>(frame * samples), samples, 400, 0.3);
        IKWAudioFramePtr f = CreateAudioFrame(static_cast<TKWAudioFrameID>(frame + 1), format, tone.data(),
                                              static_cast<int32_t>(tone.size()), t);
        if (list)
            list->AddFrame(f);
        else
            list = Create<TKWAudioFrameList, IKWAudioFrameList>(f);
    }
    TMemoryStream stream;
    list->SaveToStream(stream);
    IKWDataPtr item = CreateKWData();
    item->WriteUTCTime("TimeStamp", AFragment);
    item->WriteGUID("SubDeviceID", ASource);
    item->WriteString("StreamClass", "Audio");
    item->WriteRawData("Frame", stream.Bytes());
    return item;
}

std::vector<std::pair<TGUID, std::string>> TKWTestSitePlayback::SubDevicesOf(TSession& ASession) {
    std::lock_guard<std::mutex> guard(ASession.Lock);
    return ASession.SubDevices;
}

namespace {

// A request's tree of that name; nil without one (reading a missing tree would add it).
IKWDataPtr Subtree(const IKWDataPtr& AData, std::string_view AName) {
    return AData && AData->Exists(AName) ? AData->ReadKWData(AName) : nullptr;
}

std::vector<TGUID> ReadIDs(const IKWDataPtr& AData, const char* AName) {
    IKWDataPtr list = Subtree(AData, AName);
    return list ? list->ReadGUIDs() : std::vector<TGUID>{};
}

bool Listed(const std::vector<TGUID>& AIDs, const TGUID& AID) {
    return std::find(AIDs.begin(), AIDs.end(), AID) != AIDs.end();
}

}  // namespace

IKWDataPtr TKWTestSitePlayback::LocateAnswer(const std::shared_ptr<TSession>& ASession, TUTCTime ATime,
                                             const IKWDataPtr& ARequest) {
    IKWDataPtr answer = CreateKWData();
    IKWDataPtr items = answer->WriteKWData("Items");
    const std::vector<TGUID> disabled = ReadIDs(ARequest, "DisabledDevices");
    IKWDataPtr image = Subtree(ARequest, "ImageByTime");
    bool any = false;
    for (const auto& [id, category] : SubDevicesOf(*ASession)) {
        if (Listed(disabled, id)) continue;
        TUTCTime fragment;
        if (category == "AudioSource" && !image && IsAudioSource(id) && AudioFragmentAt(ATime, fragment)) {
            any = true;
            items->AddKWData(AudioItem(id, fragment));
            continue;
        }
        if (category != "Camera") continue;
        std::shared_ptr<TKWTestRecording> recording = Recording(ASession->Server, id);
        TKWTestRecording::TPosition pos;
        if (!recording || !recording->FrameAt(ATime, pos)) continue;
        any = true;
        if (image) {
            items->AddKWData(Item(id, *recording, pos, image->ReadBoolean("WriteFrameData")));
            continue;
        }
        // Its group from the key frame up to it in the stream, with B-frames also those shown
        // before it that follow it there (a step back from it shows them); those shown after it
        // go out of place.
        AddGroupUpTo(items, id, *recording, pos, {});
    }
    answer->WriteBoolean("NoMoreData", !any);
    return answer;
}

namespace {

// The frames of the group that starts at the key frame AKey, in the stream's order, up to the last
// one shown not after AShownUpTo.
std::vector<TKWTestRecording::TPosition> GroupFrames(const TKWTestRecording& ARecording,
                                                     const TKWTestRecording::TPosition& AKey, TUTCTime AShownUpTo) {
    std::vector<TKWTestRecording::TPosition> group;
    size_t count = 0;
    TKWTestRecording::TPosition p = AKey;
    do {
        group.push_back(p);
        if (p.Time <= AShownUpTo) count = group.size();
    } while (ARecording.Next(p) && !ARecording.Loop().Frames()[size_t(p.Frame)].KeyFrame);
    group.resize(count);
    return group;
}

// The key frame of the group before the one that starts at AKey; false at the start.
bool PreviousGroup(const TKWTestRecording& ARecording, TKWTestRecording::TPosition& AKey) {
    TKWTestRecording::TPosition p = AKey;
    return ARecording.Previous(p) && ARecording.KeyFrameAt(p.Time, AKey);
}

}  // namespace

void TKWTestSitePlayback::AddGroupUpTo(const IKWDataPtr& AItems, const TGUID& ACamera,
                                       const TKWTestRecording& ARecording, const TKWTestRecording::TPosition& ALast,
                                       const std::vector<TUTCTime>& ACached) {
    TKWTestRecording::TPosition key;
    if (!ARecording.KeyFrameAt(ALast.Time, key)) return;
    for (const TKWTestRecording::TPosition& p : GroupFrames(ARecording, key, ALast.Time)) {
        const bool decodeOnly = p.Time > ALast.Time;
        if (decodeOnly && std::find(ACached.begin(), ACached.end(), p.Time) != ACached.end()) continue;
        IKWDataPtr item = Item(ACamera, ARecording, p);
        if (decodeOnly) item->WriteBoolean("OutOfPlace", true);
        AItems->AddKWData(item);
    }
}

IKWDataPtr TKWTestSitePlayback::StepAnswer(const std::shared_ptr<TSession>& ASession, TUTCTime ATime, bool AForward,
                                           const IKWDataPtr& ARequest) {
    IKWDataPtr answer = CreateKWData();
    IKWDataPtr items = answer->WriteKWData("Items");
    const std::vector<TGUID> disabled = ReadIDs(ARequest, "DisabledDevices");
    bool any = false;
    for (const auto& [id, category] : SubDevicesOf(*ASession)) {
        if (Listed(disabled, id)) continue;
        TUTCTime fragment;
        if (category == "AudioSource" && IsAudioSource(id) && AudioFragmentAt(ATime, fragment)) {
            // Backward the fragment that covers the time, forward the first one at or after it.
            if (AForward && fragment < ATime) fragment += AudioFragmentMs;
            if (fragment >= FEnd) continue;
            any = true;
            items->AddKWData(AudioItem(id, fragment));
            continue;
        }
        if (category != "Camera") continue;
        std::shared_ptr<TKWTestRecording> recording = Recording(ASession->Server, id);
        if (!recording) continue;
        // What the client holds: a server need not send it again.
        std::vector<TUTCTime> cached;
        if (IKWDataPtr mine = Subtree(Subtree(ARequest, "ItemsInCache"), GUIDToAnsiString(id)))
            for (int32_t i = 0; i < mine->GetCount(); ++i) cached.push_back(mine->ReadUTCTime(i));
        TKWTestRecording::TPosition pos;
        if (!AForward) {
            // A step back shows the frame before the reference time (the client asks at the time
            // it shows): the answer is that frame's group up to it, so that the client holds the
            // frames it steps back through next and each decodes.
            if (!recording->FrameAt(std::min(ATime, recording->End()) - 1, pos)) continue;
            any = true;
            AddGroupUpTo(items, id, *recording, pos, cached);
            continue;
        }
        const bool reordered = recording->Loop().Source().BFrames > 0;
        // The next frame as shown: with B-frames not the next one in the stream, but the one
        // shown at the time of the stream's next slot (the frames are shown in the slots' times).
        const auto next = [&](TKWTestRecording::TPosition& APos) {
            if (!reordered) return recording->Next(APos);
            TKWTestRecording::TPosition slot;
            return recording->FrameInOrderAt(APos.Time, slot) && recording->Next(slot) &&
                   recording->FrameAt(slot.Order, APos);
        };
        bool found;
        if (recording->FrameAt(ATime, pos))
            found = pos.Time == ATime || next(pos);  // the first frame at or after the time
        else
            found = ATime < recording->Start() && recording->FrameAt(recording->Start(), pos);
        if (!found) continue;
        any = true;
        if (reordered) {
            // The frames it is decoded on that the client does not hold, in the stream's order
            // and out of place: a B-frame's reference is shown after it.
            TKWTestRecording::TPosition p;
            for (bool more = recording->KeyFrameAt(pos.Time, p); more && p.Order < pos.Order; more = recording->Next(p)) {
                if (std::find(cached.begin(), cached.end(), p.Time) != cached.end()) continue;
                IKWDataPtr item = Item(id, *recording, p);
                item->WriteBoolean("OutOfPlace", true);
                items->AddKWData(item);
            }
        }
        items->AddKWData(Item(id, *recording, pos));
    }
    answer->WriteBoolean("NoMoreData", !any);
    return answer;
}

void TKWTestSitePlayback::SetHoldAnswers(size_t AServer, bool AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    std::erase(FHeld, AServer);
    if (AValue) FHeld.push_back(AServer);
    FChanged.notify_all();
}

IKWDataPtr TKWTestSitePlayback::Answer(const std::shared_ptr<TSession>& ASession, const std::string& ACommand,
                                       const IKWDataPtr& AData) {
    Keep(ASession->Server, ACommand, AData);
    {
        std::unique_lock<std::mutex> guard(FLock);
        FChanged.wait(guard, [&] { return std::find(FHeld.begin(), FHeld.end(), ASession->Server) == FHeld.end(); });
    }
    IKWDataPtr answer = CreateKWData();
    if (ACommand == "OpenPlayback") {
        ASession->OpenTime = AData->ReadUTCTime("Time", 0);
        std::lock_guard<std::mutex> guard(FLock);
        answer->WriteKWData("Features")->AddStrings(FFeatures);
    } else if (ACommand == "AddSubDevice") {
        const TGUID id = AData->ReadGUID("SubDeviceID", TGUID{});
        {
            std::lock_guard<std::mutex> guard(ASession->Lock);
            ASession->SubDevices.emplace_back(id, AData->ReadString("Category"));
        }
        if (AData->ReadBoolean("NeedLocate")) return LocateAnswer(ASession, ASession->OpenTime, nullptr);
    } else if (ACommand == "RemoveSubDevice") {
        const TGUID id = AData->ReadGUID("SubDeviceID", TGUID{});
        std::lock_guard<std::mutex> guard(ASession->Lock);
        std::erase_if(ASession->SubDevices, [&](const auto& d) { return d.first == id; });
    } else if (ACommand == "LocateBackward") {
        return LocateAnswer(ASession, AData->ReadUTCTime("Time", 0), AData);
    } else if (ACommand == "StepForward" || ACommand == "StepBackward") {
        return StepAnswer(ASession, AData->ReadUTCTime("ReferenceTime", 0), ACommand == "StepForward", AData);
    } else if (ACommand == "PlayForward" || ACommand == "PlayBackward") {
        Play(ASession, AData, ACommand == "PlayForward");
    } else if (ACommand == "Stop") {
        StopPlay(ASession);
    } else if (ACommand != "SetBandwithLimit" && ACommand != "SetMotionInfo" && ACommand != "SetSpeedMultipler") {
        throw EKWCommunication("Unknown playback command: " + ACommand);
    }
    return answer;
}

void TKWTestSitePlayback::Play(const std::shared_ptr<TSession>& ASession, const IKWDataPtr& AData, bool AForward) {
    StopPlay(ASession);
    std::lock_guard<std::mutex> guard(ASession->Lock);
    ASession->Stopping = false;
    ASession->Forward = AForward;
    ASession->PlaybackID = AData->ReadInteger("PlaybackID", -1);
    ASession->KeyDistanceMs = AData->ReadInteger("TimeBetweenFramesInMS", 0);
    ASession->SentUpTo = ASession->LoadUpTo = AData->ReadUTCTime("ReferenceTime", 0);
    // High speed sends key frames only, each of which decodes alone.
    ASession->FromKeyFrame = !AForward || ASession->KeyDistanceMs <= 0;
    // Sound from the reference time on: the fragment that covers it comes first.
    if (!AudioFragmentAt(ASession->SentUpTo, ASession->AudioNext))
        ASession->AudioNext = ASession->SentUpTo < FStart ? FStart : FEnd;
    ASession->Sender = std::thread([this, ASession] { PlayLoop(ASession); });
}

void TKWTestSitePlayback::StopPlay(const std::shared_ptr<TSession>& ASession) {
    std::thread sender;
    {
        std::lock_guard<std::mutex> guard(ASession->Lock);
        ASession->Stopping = true;
        sender = std::move(ASession->Sender);
    }
    ASession->Wake.notify_all();
    if (sender.joinable()) sender.join();
}

void TKWTestSitePlayback::OnStep(const std::shared_ptr<TSession>& ASession, const IKWDataPtr& AData) {
    std::lock_guard<std::mutex> guard(ASession->Lock);
    if (AData->ReadInteger("PlaybackID", -2) != ASession->PlaybackID) return;
    ASession->LoadUpTo = AData->ReadUTCTime("Time", ASession->LoadUpTo);
    ASession->Wake.notify_all();
}

bool TKWTestSitePlayback::WaitForRoom(TSession& ASession, TKWTestSiteServer& AServer, const IKWSessionPtr& ALink) {
    // A recording server sends no faster than the link carries: a long preload of large frames
    // waits for the client to read instead of overflowing the link's queue. False once stopped.
    while (AServer.QueuedBytes(ALink) > AServer.SendQueueCap() / 2) {
        {
            std::lock_guard<std::mutex> guard(ASession.Lock);
            if (ASession.Stopping) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void TKWTestSitePlayback::PlayLoop(std::shared_ptr<TSession> ASession) {
    std::unique_lock<std::mutex> guard(ASession->Lock);
    const bool forward = ASession->Forward;
    auto ahead = [&] { return forward ? ASession->LoadUpTo > ASession->SentUpTo : ASession->LoadUpTo < ASession->SentUpTo; };
    while (true) {
        ASession->Wake.wait(guard, [&] { return ASession->Stopping || ahead(); });
        if (ASession->Stopping) return;
        const TUTCTime from = ASession->SentUpTo, to = ASession->LoadUpTo;
        const int32_t id = ASession->PlaybackID, keyDistance = ASession->KeyDistanceMs;
        const TUTCTime audioFrom = ASession->AudioNext;
        const bool fromKeyFrame = ASession->FromKeyFrame;
        guard.unlock();
        const auto subDevices = SubDevicesOf(*ASession);
        // The frames of every camera in (from, to] forward, by their places in the stream; backward
        // by groups, each under its key frame's place.
        struct TSend {
            TUTCTime Place, Order;
            IKWDataPtr Item;
        };
        std::vector<TSend> frames;
        bool more = false;
        TUTCTime next = kMinUTCTime;
        TUTCTime audioNext = audioFrom;
        for (const auto& [cameraID, category] : subDevices) {
            if (category == "AudioSource" && forward && IsAudioSource(cameraID)) {
                TUTCTime fragment = audioFrom;
                for (; fragment <= to && fragment < FEnd; fragment += AudioFragmentMs)
                    frames.push_back({fragment, fragment, AudioItem(cameraID, fragment)});
                if (fragment < FEnd) {
                    more = true;
                    if (next == kMinUTCTime || fragment < next) next = fragment;
                }
                audioNext = fragment;
            }
            if (category != "Camera") continue;
            std::shared_ptr<TKWTestRecording> recording = Recording(ASession->Server, cameraID);
            if (!recording) continue;
            TKWTestRecording::TPosition pos;
            if (!forward) {
                // A client keeps a frame played backward only once it holds its group's key frame,
                // and decodes each on the one before it in the stream: whole groups go, the latest
                // first, each from its key frame in the stream's order, down to the group the load
                // time falls in. The first batch also sends the group the reference time is in, up
                // to the frame shown then.
                TKWTestRecording::TPosition key, low;
                const TUTCTime top = std::min(from, recording->End() - 1);
                bool valid = fromKeyFrame ? recording->FrameAt(top, pos) && recording->KeyFrameAt(pos.Time, key)
                                          : recording->FrameInOrderAt(top, pos) &&
                                                recording->KeyFrameAt(pos.Time, key) && PreviousGroup(*recording, key);
                const TUTCTime shownUpTo = fromKeyFrame && valid ? pos.Time : kMaxUTCTime;
                if (valid && !(recording->FrameInOrderAt(std::max(to, recording->Start()), pos) &&
                               recording->KeyFrameAt(pos.Time, low)))
                    valid = false;
                for (bool first = true; valid; first = false, valid = PreviousGroup(*recording, key)) {
                    const std::vector<TKWTestRecording::TPosition> group =
                        GroupFrames(*recording, key, first ? shownUpTo : kMaxUTCTime);
                    if (key.Order < low.Order) {
                        more = true;
                        if (next == kMinUTCTime || group.back().Order > next) next = group.back().Order;
                        break;
                    }
                    for (const TKWTestRecording::TPosition& p : group)
                        frames.push_back({key.Order, p.Order, Item(cameraID, *recording, p)});
                }
                continue;
            }
            // Runs of the stream in its order: with B-frames a frame's image time is not its place.
            bool valid = recording->FrameInOrderAt(from, pos);
            if (!valid && from < recording->Start()) valid = recording->FrameInOrderAt(recording->Start(), pos);
            // A client that starts to play keeps no frame from before: the run first sends the
            // key frame and the frames up to the reference time, so that the next ones decode.
            TUTCTime after = from;
            if (valid && fromKeyFrame && recording->KeyFrameAt(from, pos)) after = pos.Order - 1;
            TUTCTime lastKey = kMinUTCTime;
            while (valid) {
                if (pos.Order > to) {
                    more = true;
                    if (next == kMinUTCTime || pos.Order < next) next = pos.Order;
                    break;
                }
                const bool key = recording->Loop().Frames()[static_cast<size_t>(pos.Frame)].KeyFrame;
                const bool wanted = keyDistance <= 0 ||
                                    (key && (lastKey == kMinUTCTime || std::abs(pos.Time - lastKey) >= keyDistance));
                if (pos.Order > after && wanted) {
                    frames.push_back({pos.Order, pos.Order, Item(cameraID, *recording, pos)});
                    if (key) lastKey = pos.Time;
                }
                valid = recording->Next(pos);
            }
        }
        std::stable_sort(frames.begin(), frames.end(), [&](const TSend& a, const TSend& b) {
            return forward ? a.Place < b.Place : a.Place > b.Place;
        });
        TKWTestSiteServer* server = FSite.Server(ASession->Server);
        IKWSessionPtr session = ASession->Session;
        bool linked = server && session;
        for (size_t i = 0; linked && i < frames.size(); ++i) {
            IKWDataPtr datagram = CreateKWData();
            datagram->WriteInteger("PlaybackID", id);
            datagram->WriteBoolean("NoMoreData", false);
            datagram->WriteKWData("Items")->AddKWData(frames[i].Item);
            // How far the run has sent: backward the key frame of the group under way.
            datagram->WriteUTCTime("Time", frames[i].Place);
            datagram->WriteBoolean("Last", false);
            linked = WaitForRoom(*ASession, *server, session) && server->Push(session, "PlaybackData", datagram);
            std::lock_guard<std::mutex> sent(FLock);
            FSentFrames.push_back(frames[i].Order);
        }
        if (linked) {
            IKWDataPtr last = CreateKWData();
            last->WriteInteger("PlaybackID", id);
            last->WriteBoolean("NoMoreData", !more);
            last->WriteKWData("Items");
            last->WriteUTCTime("Time", to);
            last->WriteBoolean("Last", true);
            last->WriteUTCTime("NextTimeAfterReload", next);
            server->Push(session, "PlaybackData", last);
        }
        guard.lock();
        ASession->SentUpTo = to;
        ASession->AudioNext = audioNext;
        ASession->FromKeyFrame = false;
        if (!linked) return;
    }
}

TKWTestRecordedSite::TKWTestRecordedSite(const TKWTestSiteDescription& ADescription, TUTCTime AStart,
                                         TUTCTime AEnd) {
    InitCommunicationSystem(false);
    EnsureMessageQueue();
    Site = std::make_unique<TKWTestSite>(ADescription, TKWTestSite::TOptions{"127.0.0.1", 0});
    Site->AddUser("admin", "h");
    Media = std::make_unique<TKWTestMediaStore>(ADescription);
    Playback = std::make_unique<TKWTestSitePlayback>(*Site, *Media, AStart, AEnd);
    Manager = Create<TKWConnectionManager, IKWConnectionManager>();
    InstallSiteManagerFactories();
    Connection = TKWSiteConnection::Create(Site->Address(0), "admin", {"h", "", ""}, ctSDK);
    Connection->CallComponentsAfterConnected();
    Manager->AddNewSiteConnectionToList(Connection, false);
}

TKWTestRecordedSite::~TKWTestRecordedSite() {
    if (Connection)
        if (auto d = Connection.Query<IKWDisconnectable>()) d->Disconnect();
    Connection = nullptr;
    ProcessMessages();
    Manager = nullptr;
    Playback.reset();
    Site.reset();
}

}  // namespace kw::testing
