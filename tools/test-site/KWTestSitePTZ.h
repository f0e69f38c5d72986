#pragma once
// The pan-tilt-zoom part of the simulated site: "CameraManager" "SetPTZCommand" for its PTZ
// cameras. Each PTZ camera keeps a simulated position and its presets, and answers only on the
// server that records it (its device's server in the description).
//
// Arguments {"CameraID", "ClientID", "Data" {"CommandType", "Data"}}. What the commands do:
//   ptzMove {DirXPercent, DirYPercent}    pan and tilt move by 10 degrees times the speeds
//   ptzStep {Direction, Continuous, Speed} one step of Speed degrees
//   ptzZoom {Type, Value}                 a step adds Value, a continuous zoom Value / 10
//   ptzSetPosition {Pan, Tilt, Zoom}, ptzSelectCenterPoint {Pan, Tilt}
//   ptzCreatePreset {PresetName [, "Home"]} the current position under the name (a new one, or
//       the home position with "Home"); answers {"PresetPositionOrToken"}: the next free position
//       number in decimal text, or a token "Preset<n>" on a token camera
//   ptzLoadPreset, ptzRemovePreset {PresetName}; an unknown name is an error
//   ptzPresetChanges {Deleted, Renamed, Added, PresetOrder}; answers the names it could not
//       delete or rename as {"NotDeleted", "NotRenamed"}
//   ptzSetPresetIndex, ptzGotoPresetIndex {PresetIndex}; ptzSetPresetToken, ptzGotoPresetToken
//       {PresetToken}: hardware presets, kept apart from the named ones
//   ptzSetSensitivity, ptzSetEnabled: kept; ptzFocus, ptzIris, ptzSelectZoomArea,
//   ptzStartManualTracking, ptzEnterOSDMenu: accepted
// Positions stay within pan -180 .. 180, tilt -90 .. 90 and zoom 1 .. 30 degrees/times. An
// unknown camera, a camera of another server or an unknown command is an error response.
// Rights: moves, zooms and going to a preset need "AllAccess/CameraMgr/PTZ/Use/Manual", preset
// changes "AllAccess/CameraMgr/PTZ/Change/Presets", sensitivity, enabling and the OSD menu
// "AllAccess/CameraMgr/PTZ/Change" (or a right above them) in the calling user's role; without
// it the command is refused with message 0x6000D "No right for this action. Right needed: %s".
//
// The calls are in the servers' call logs like every other procedure.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/test-site/KWTestSite.h"

namespace kw::testing {

class TKWTestSitePTZ {
public:
    struct TPosition {
        double Pan = 0, Tilt = 0, Zoom = 1;
        friend bool operator==(const TPosition&, const TPosition&) = default;
    };

    // Registers the procedure on every server of ASite; every camera of its description is a PTZ
    // camera with position presets. Once the object has ended the procedure answers an error.
    explicit TKWTestSitePTZ(TKWTestSite& ASite);
    ~TKWTestSitePTZ();

    // A further PTZ camera (a site without a description has none); ATokens: presets by token.
    void AddCamera(const TGUID& ACameraID, size_t AServerIndex, bool ATokens = false);
    TPosition Position(const TGUID& ACameraID);
    // (name, position text or token) in list order.
    std::vector<std::pair<std::string, std::string>> Presets(const TGUID& ACameraID);
    bool Enabled(const TGUID& ACameraID);
    // While held, a move is answered only after Release: it stays in flight.
    void HoldMoves();
    void ReleaseMoves();

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

}  // namespace kw::testing
