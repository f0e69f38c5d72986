/*
 * Simulates pan-tilt-zoom cameras in memory, so that a client can steer them and a test can read
 * back the result. The constructor records the cameras of the site description and registers one
 * handler per server. A command passes the rights check, then the camera and server lookup under
 * the lock, and ends in Run, which changes the camera and builds the reply. Handlers and the
 * reading methods share one state block guarded by one mutex; handlers hold it weakly, so they
 * notice when the simulation has ended.
 */
#include "tools/test-site/KWTestSitePTZ.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "platform/Format.h"

namespace kw::testing {

KW_DECLARE_EXCEPTION(EKWTestSitePTZ, Exception);

// Lock guards Cameras and HoldMoves, so Run and the helpers that take a TCamera must be called
// with it held.
struct TKWTestSitePTZ::TState {
    // Presets and PresetPositions must hold the same names, so code that adds, renames or removes
    // a preset changes both. Presets gives the order and the object, PresetPositions the place to
    // go to.
    struct TCamera {
        size_t Server = 0;
        bool Tokens = false;
        // Both start at pan 0, tilt 0, zoom 1, so loading the home position before one was stored
        // goes there.
        TPosition Position, Home;
        std::vector<std::pair<std::string, std::string>> Presets;
        std::map<std::string, TPosition> PresetPositions;
        std::map<std::string, TPosition> HardwarePresets;
        int32_t NextPreset = 1;
        double PanSensitivity = 0, TiltSensitivity = 0;
        bool Enabled = true;

        int32_t IndexOf(const std::string& AName) const {
            for (size_t i = 0; i < Presets.size(); ++i)
                if (Presets[i].first == AName) return static_cast<int32_t>(i);
            return -1;
        }
        // The object of a new preset: the next free number, or a token.
        std::string NewObject() {
            // NextPreset is not advanced on return, so the caller has to add the object to Presets
            // before asking again. After presets 1 and 2 were made in turn it stands at 2:
            // removing 1 makes the next one 3, while removing 2 makes it 2 again.
            for (;; ++NextPreset) {
                const std::string object = Tokens ? "Preset" + std::to_string(NextPreset) : std::to_string(NextPreset);
                if (std::none_of(Presets.begin(), Presets.end(), [&](const auto& p) { return p.second == object; }))
                    return object;
            }
        }
    };

    std::mutex Lock;
    std::condition_variable Released;
    bool HoldMoves = false;
    std::map<TGUID, TCamera> Cameras;

    static double Clamp(double AValue, double ALow, double AHigh) {
        // Comparisons with NaN are false, so clamping would not bring it into range; infinities
        // are refused as well.
        if (!std::isfinite(AValue)) throw EKWTestSitePTZ("Position value is no number.");
        return std::clamp(AValue, ALow, AHigh);
    }
    static void Place(TCamera& ACamera, double APan, double ATilt, double AZoom) {
        // All three values are checked before the assignment, so a bad one throws and leaves the
        // camera where it was. Pan stops at its limit and does not wrap: 175 plus 10 gives 180,
        // not -175.
        ACamera.Position = {Clamp(APan, -180, 180), Clamp(ATilt, -90, 90), Clamp(AZoom, 1, 30)};
    }

    // The right a command needs: moving and going to presets is using the camera; presets and
    // settings are changing it.
    static const char* RightOf(const std::string& AType) {
        if (AType == "ptzCreatePreset" || AType == "ptzRemovePreset" || AType == "ptzPresetChanges" ||
            AType == "ptzSetPresetIndex" || AType == "ptzSetPresetToken")
            return "AllAccess/CameraMgr/PTZ/Change/Presets";
        if (AType == "ptzSetSensitivity" || AType == "ptzSetEnabled" || AType == "ptzEnterOSDMenu")
            return "AllAccess/CameraMgr/PTZ/Change";
        // An empty or unknown type also lands here, so a user without this right gets the refusal
        // rather than the unknown-command error.
        return "AllAccess/CameraMgr/PTZ/Use/Manual";
    }

    IKWDataPtr Answer(size_t AServer, const IKWDataPtr& AArgs, TKWTestSite& ASite, const TGUID& AUserID) {
        const std::string commandType = AArgs->Exists("Data") && AArgs->ReadKWData("Data")
                                            ? AArgs->ReadKWData("Data")->ReadString("CommandType") : "";
        // Refused as a server's right check refuses it, before anything moves.
        const char* right = RightOf(commandType);
        if (!ASite.HasRight(AUserID, right))
            throw KWException("No right for this action. Right needed: %s", KWMsgNoRight, {right});
        return Answer(AServer, AArgs);
    }

    IKWDataPtr Answer(size_t AServer, const IKWDataPtr& AArgs) {
        const TGUID cameraID = AArgs->ReadGUID("CameraID", TGUID{});
        IKWDataPtr command = AArgs->ReadKWData("Data");
        const std::string type = command ? command->ReadString("CommandType") : "";
        // Commands without arguments get an empty tree, so Run can read from AData without a null
        // check.
        IKWDataPtr data = command && command->Exists("Data") ? command->ReadKWData("Data") : CreateKWData();
        std::unique_lock<std::mutex> lock(Lock);
        auto it = Cameras.find(cameraID);
        if (it == Cameras.end()) throw EKWTestSitePTZ(Format("Not a PTZ camera: %s.", {cameraID.ToString()}));
        if (it->second.Server != AServer) throw EKWTestSitePTZ("The camera is not recorded on this server.");
        // Waiting gives up Lock, so other commands and the reading methods go on while a move is
        // held. The iterator stays valid because nothing erases from Cameras, and Run starts from
        // the position at the time of release, not of arrival.
        if (type == "ptzMove") Released.wait(lock, [&] { return !HoldMoves; });
        return Run(it->second, type, data);
    }

    IKWDataPtr Run(TCamera& ACamera, const std::string& AType, const IKWDataPtr& AData) {
        IKWDataPtr reply = CreateKWData();
        // A reference, so assigning to p moves the camera. Those assignments skip Place because
        // they copy positions that were already within the limits.
        TPosition& p = ACamera.Position;
        const std::string name = AData->ReadText("PresetName");
        if (AType == "ptzMove") {
            Place(ACamera, p.Pan + 10 * AData->ReadDouble("DirXPercent"), p.Tilt + 10 * AData->ReadDouble("DirYPercent"),
                  p.Zoom);
        } else if (AType == "ptzStep") {
            const std::string direction = AData->ReadString("Direction");
            const double speed = AData->ReadInteger("Speed");
            const double dx = direction == "ptzLeft" ? -speed : direction == "ptzRight" ? speed : 0;
            const double dy = direction == "ptzDown" ? -speed : direction == "ptzUp" ? speed : 0;
            Place(ACamera, p.Pan + dx, p.Tilt + dy, p.Zoom);
        } else if (AType == "ptzZoom") {
            const double value = AData->ReadDouble("Value");
            // From zoom 1, a Value of 2 gives 3 as a step and 1.2 otherwise.
            Place(ACamera, p.Pan, p.Tilt, p.Zoom + (AData->ReadString("Type") == "ptzZoomStep" ? value : value / 10));
        } else if (AType == "ptzSetPosition") {
            Place(ACamera, AData->ReadDouble("Pan"), AData->ReadDouble("Tilt"), AData->ReadDouble("Zoom"));
        } else if (AType == "ptzSelectCenterPoint") {
            Place(ACamera, AData->ReadDouble("Pan"), AData->ReadDouble("Tilt"), p.Zoom);
        } else if (AType == "ptzCreatePreset") {
            // Tested before the name, since storing the home position needs none.
            if (HomeFlag(AData)) {
                ACamera.Home = p;
                return reply;
            }
            if (name.empty()) throw EKWTestSitePTZ("No preset name.");
            const int32_t i = ACamera.IndexOf(name);
            // A known name keeps its object and its place in the list; just its position is
            // overwritten below.
            const std::string object = i >= 0 ? ACamera.Presets[i].second : ACamera.NewObject();
            if (i < 0) ACamera.Presets.emplace_back(name, object);
            ACamera.PresetPositions[name] = p;
            reply->WriteText("PresetPositionOrToken", object);
        } else if (AType == "ptzLoadPreset") {
            if (HomeFlag(AData)) {
                p = ACamera.Home;
            } else {
                auto it = ACamera.PresetPositions.find(name);
                if (it == ACamera.PresetPositions.end()) throw EKWTestSitePTZ("Unknown preset: " + name);
                p = it->second;
            }
        } else if (AType == "ptzRemovePreset") {
            const int32_t i = ACamera.IndexOf(name);
            if (i < 0) throw EKWTestSitePTZ("Unknown preset: " + name);
            ACamera.Presets.erase(ACamera.Presets.begin() + i);
            ACamera.PresetPositions.erase(name);
        } else if (AType == "ptzPresetChanges") {
            PresetChanges(ACamera, AData, reply);
        } else if (AType == "ptzSetPresetIndex" || AType == "ptzSetPresetToken") {
            ACamera.HardwarePresets[HardwareKey(AData)] = p;
        } else if (AType == "ptzGotoPresetIndex" || AType == "ptzGotoPresetToken") {
            auto it = ACamera.HardwarePresets.find(HardwareKey(AData));
            if (it == ACamera.HardwarePresets.end()) throw EKWTestSitePTZ("Unknown hardware preset.");
            p = it->second;
        } else if (AType == "ptzSetSensitivity") {
            ACamera.PanSensitivity = AData->ReadDouble("PanSensitivity");
            ACamera.TiltSensitivity = AData->ReadDouble("TiltSensitivity");
        } else if (AType == "ptzSetEnabled") {
            ACamera.Enabled = AData->ReadBoolean("IsEnabled", true);
        } else if (AType != "ptzFocus" && AType != "ptzIris" && AType != "ptzSelectZoomArea" &&
                   AType != "ptzStartManualTracking" && AType != "ptzEnterOSDMenu") {
            throw EKWTestSitePTZ("Unknown PTZ command: " + AType);
        }
        return reply;
    }

    // The unnamed "Home" item of the home position (not a preset that happens to be named so).
    static bool HomeFlag(const IKWDataPtr& AData) {
        for (int32_t i = 0; i < AData->GetCount(); ++i)
            if (AData->GetName(i).empty() && AData->ReadString(i) == "Home") return true;
        return false;
    }

    static std::string HardwareKey(const IKWDataPtr& AData) {
        // The prefix keeps the two kinds apart in one map: index 5 becomes "#5", token 5 becomes
        // "$5". If both are given, the index wins.
        return AData->Exists("PresetIndex") ? "#" + std::to_string(AData->ReadInteger("PresetIndex"))
                                            : "$" + AData->ReadText("PresetToken");
    }

    static std::vector<std::string> Texts(const IKWDataPtr& AData, const char* AName) {
        IKWDataPtr list = AData->ReadKWData(AName);
        return list ? list->ReadTexts() : std::vector<std::string>{};
    }

    // Applies the parts in a fixed order: delete, rename, add, sort. A name freed by a deletion
    // can thus be reused by a rename or an addition, and PresetOrder refers to the names as they
    // are afterwards. An entry that cannot be applied is skipped and the rest goes on.
    static void PresetChanges(TCamera& ACamera, const IKWDataPtr& AData, const IKWDataPtr& AReply) {
        IKWDataPtr notDeleted = AReply->WriteKWData("NotDeleted");
        IKWDataPtr notRenamed = AReply->WriteKWData("NotRenamed");
        for (const auto& name : Texts(AData, "Deleted")) {
            const int32_t i = ACamera.IndexOf(name);
            if (i < 0) {
                notDeleted->AddText(name);
                continue;
            }
            ACamera.Presets.erase(ACamera.Presets.begin() + i);
            ACamera.PresetPositions.erase(name);
        }
        if (IKWDataPtr renamed = AData->ReadKWData("Renamed")) {
            for (int32_t r = 0; r < renamed->GetCount(); ++r) {
                const std::string oldName = renamed->GetName(r), newName = renamed->ReadText(r);
                const int32_t i = ACamera.IndexOf(oldName);
                // Renames run one after another against the current list. Swapping A and B
                // therefore fails for both, since each target is still taken, while B to C
                // followed by A to B works.
                if (i < 0 || newName.empty() || ACamera.IndexOf(newName) >= 0) {
                    notRenamed->AddText(oldName);
                    continue;
                }
                ACamera.Presets[i].first = newName;
                // Moves the stored position to the new key without copying it. That key is free,
                // because the new name was not in Presets.
                auto node = ACamera.PresetPositions.extract(oldName);
                if (!node.empty()) {
                    node.key() = newName;
                    ACamera.PresetPositions.insert(std::move(node));
                }
            }
        }
        if (IKWDataPtr added = AData->ReadKWData("Added")) {
            for (const auto& preset : added->ReadKWDatas()) {
                const std::string name = preset ? preset->ReadText("Name") : "";
                // Skipped without a note in the reply. A null entry has an empty name and ends
                // here too, so preset can be used below.
                if (name.empty() || ACamera.IndexOf(name) >= 0) continue;
                const std::string object = preset->Exists("Token")      ? preset->ReadText("Token")
                                           : preset->Exists("Position") ? std::to_string(preset->ReadInteger("Position"))
                                                                        : ACamera.NewObject();
                ACamera.Presets.emplace_back(name, object);
                ACamera.PresetPositions[name] = ACamera.Position;
            }
        }
        // The named presets first, in the order given; the rest keep their order behind them.
        std::vector<std::pair<std::string, std::string>> ordered;
        // With A, B, C in the list and the order C, X, A, A the result is C, A, B: unknown names
        // are ignored and repeated ones count once.
        for (const auto& name : Texts(AData, "PresetOrder")) {
            const int32_t i = ACamera.IndexOf(name);
            if (i >= 0 && std::none_of(ordered.begin(), ordered.end(), [&](const auto& p) { return p.first == name; }))
                ordered.push_back(ACamera.Presets[i]);
        }
        for (const auto& preset : ACamera.Presets)
            if (std::none_of(ordered.begin(), ordered.end(), [&](const auto& p) { return p.first == preset.first; }))
                ordered.push_back(preset);
        ACamera.Presets = std::move(ordered);
    }
};

TKWTestSitePTZ::TKWTestSitePTZ(TKWTestSite& ASite) : FState(std::make_shared<TState>()) {
    // Cameras are recorded before the handlers are registered, so the first command already finds
    // them.
    for (const auto& device : ASite.Description().Devices)
        for (const auto& camera : device.Cameras) AddCamera(camera.ID, static_cast<size_t>(device.Server));
    for (size_t i = 0; i < ASite.ServerCount(); ++i) {
        TKWTestSiteServer* server = ASite.Server(i);
        if (!server) continue;
        // A shared pointer in the handler would keep the state alive with it, and commands would
        // still be answered after this object has ended.
        std::weak_ptr<TState> state = FState;
        // The site outlives the procedures of its servers.
        server->RegisterProcedure("CameraManager", "SetPTZCommand", TKWProcedureKind::ChecksItsOwnRights,
                                  [state, i, site = &ASite](const IKWRequestPtr& ARequest, const IKWDataPtr& AData) {
                                      // Holding s for the whole call keeps the mutex and the
                                      // condition variable alive, even if the object ends while a
                                      // move is waiting.
                                      std::shared_ptr<TState> s = state.lock();
                                      if (!s) throw EKWTestSitePTZ("The site answers no PTZ commands any more.");
                                      const TGUID user = ARequest && ARequest->GetSession() ? ARequest->GetSession()->GetUserID() : TGUID{};
                                      return s->Answer(i, AData, *site, user);
                                  });
    }
}

// Without this, held moves would wait for a release that can no longer come.
TKWTestSitePTZ::~TKWTestSitePTZ() { ReleaseMoves(); }

void TKWTestSitePTZ::AddCamera(const TGUID& ACameraID, size_t AServerIndex, bool ATokens) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    // A known ID gets the new server and preset kind but keeps its position and presets, because
    // operator[] returns the existing entry.
    TState::TCamera& camera = FState->Cameras[ACameraID];
    camera.Server = AServerIndex;
    camera.Tokens = ATokens;
}

TKWTestSitePTZ::TPosition TKWTestSitePTZ::Position(const TGUID& ACameraID) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    // For an unknown ID at() throws std::out_of_range, here and in Presets and Enabled.
    return FState->Cameras.at(ACameraID).Position;
}

std::vector<std::pair<std::string, std::string>> TKWTestSitePTZ::Presets(const TGUID& ACameraID) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Cameras.at(ACameraID).Presets;
}

bool TKWTestSitePTZ::Enabled(const TGUID& ACameraID) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Cameras.at(ACameraID).Enabled;
}

// Holds back ptzMove alone; steps, zooms and presets are still answered.
void TKWTestSitePTZ::HoldMoves() {
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->HoldMoves = true;
}

void TKWTestSitePTZ::ReleaseMoves() {
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->HoldMoves = false;
    FState->Released.notify_all();
}

}  // namespace kw::testing
