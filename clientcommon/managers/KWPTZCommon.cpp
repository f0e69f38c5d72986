/*
 * Holds the settings for steering PTZ cameras: calibration points that tie places in a fixed
 * camera's picture to PTZ positions, and the presets and sensitivity of a PTZ camera. The points
 * of each fixed camera feed a triangulator, which estimates position and people size for other
 * places in the picture. The point list is what gets saved; the triangulator is derived from it
 * and must be brought up to date after each change. Presets are pairs of a name and a text, read
 * as a position number or as a token depending on the mode, and the mode also decides how they are
 * saved and loaded.
 */
#include "clientcommon/managers/KWPTZCommon.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/target/windll/imgproc_api.h"
#include "platform/SysUtils.h"

namespace kw {

namespace {

// Takes a 64-bit value so that the caller's sum cannot overflow first: 2147483647 + 1 gives
// 2147483647 and not a negative number.
int32_t Saturate(int64_t AValue) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(AValue, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Raises the magnitude to the power 3^-ASensitivity and puts the sign back, since pow of a
// negative base with a fractional exponent gives NaN. Sensitivity 0 means exponent 1 and leaves
// the value alone; 1 means 1/3, so -0.125 becomes -0.5; -1 means 3, so 0.5 becomes 0.125. Zero
// stays zero.
double SensitivityMovement(double AValue, double ASensitivity) {
    const double sign = AValue > 0 ? 1 : AValue < 0 ? -1 : 0;
    return sign * std::pow(std::fabs(AValue), std::pow(3.0, -ASensitivity));
}

// The decimal number of a preset's object, -1 when it is none.
int32_t PositionOfText(const std::string& AText) { return StrToIntDef(AText, -1); }

void WriteRect(const IKWDataPtr& AData, const TRect& ARect) {
    AData->WriteInteger("Left", ARect.Left);
    AData->WriteInteger("Top", ARect.Top);
    AData->WriteInteger("Right", ARect.Right);
    AData->WriteInteger("Bottom", ARect.Bottom);
}

TRect ReadRect(const IKWDataPtr& AData) {
    // Data without this rectangle loads as an empty one and not as an error.
    if (!AData) return {};
    return {AData->ReadInteger("Left"), AData->ReadInteger("Top"), AData->ReadInteger("Right"),
            AData->ReadInteger("Bottom")};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TKWPTZTriangulator

TKWPTZTriangulator::TKWPTZTriangulator(const TRect& AWorkRect) : FTriangulator(kwlib_triangulation_create()) {
    // The area is one larger on each side, so that points exactly on the picture's border lie
    // inside it: 640 x 480 becomes -1, -1, 641, 481. FSize must agree with the five values that
    // AddPoint and GetPoint pass.
    kwlib_triangulation_init(FTriangulator, Saturate(int64_t{AWorkRect.Left} - 1), Saturate(int64_t{AWorkRect.Top} - 1),
                             Saturate(int64_t{AWorkRect.Right} + 1), Saturate(int64_t{AWorkRect.Bottom} + 1), FSize);
}

// The library object belongs to this instance alone and is released here, which is why a rebuild
// can simply replace the whole triangulator.
TKWPTZTriangulator::~TKWPTZTriangulator() { kwlib_triangulation_destroy(FTriangulator); }

void TKWPTZTriangulator::AddPoint(const TKWPTZFixedPoint& AFixPoint) {
    const TRect& people = AFixPoint.FFixedPeopleRect;
    // 64-bit differences: a loaded rectangle may span the whole integer range.
    const float values[5] = {
        static_cast<float>(AFixPoint.FPTZPos.FPan),
        static_cast<float>(AFixPoint.FPTZPos.FTilt),
        static_cast<float>(AFixPoint.FPTZPos.FCorrigatedZoom),
        static_cast<float>(int64_t{people.Right} - people.Left),
        static_cast<float>(int64_t{people.Bottom} - people.Top),
    };
    kwlib_triangulation_addPoint(FTriangulator, AFixPoint.FFixPoint.X, AFixPoint.FFixPoint.Y, values, FSize);
    // Counts the points offered, including those the library refuses, so a count of three does not
    // promise a triangle.
    ++FPointCount;
}

void TKWPTZTriangulator::Calculate() {
    // Fewer than three points cannot form a triangle, so there is nothing to finalize yet;
    // GetPoint has the same limit.
    if (FPointCount >= 3) kwlib_triangulation_finalize(FTriangulator);
}

void TKWPTZTriangulator::GetPoint(const TPoint& APoint, TKWAutoPTZPosition& APTZPos) {
    // APTZPos keeps its values here, so the caller should fill in sensible ones beforehand.
    if (FPointCount < 3) return;
    // Starts from the current values: the library writes nothing when it cannot estimate (points
    // it refused as repeated or outside the rectangle may leave fewer than three).
    float values[5] = {
        static_cast<float>(APTZPos.FPosition.FPan), static_cast<float>(APTZPos.FPosition.FTilt),
        static_cast<float>(APTZPos.FPosition.FCorrigatedZoom), static_cast<float>(APTZPos.FPeopleWidth),
        static_cast<float>(APTZPos.FPeopleHeight),
    };
    kwlib_triangulation_estimate(FTriangulator, values, FSize, APoint.X, APoint.Y);
    // The results are written back by index. FZoom of the position is left as the caller had it.
    APTZPos.FPosition.FPan = values[0];
    APTZPos.FPosition.FTilt = values[1];
    APTZPos.FPosition.FCorrigatedZoom = values[2];
    APTZPos.FPeopleWidth = values[3];
    APTZPos.FPeopleHeight = values[4];
}

// ---------------------------------------------------------------------------------------------
// TKWAutoPTZSettings::TFixCameraSetting

TKWAutoPTZSettings::TFixCameraSetting::TFixCameraSetting(const TGUID& ACameraID, const TGUID& ASiteID,
                                                         int32_t ACameraWidth, int32_t ACameraHeight)
    : FSiteID(ASiteID), FCameraID(ACameraID), FCameraWidth(ACameraWidth), FCameraHeight(ACameraHeight) {
    // An empty triangulator exists from the start, so EstimatePoint can use it before the first
    // point is saved.
    FTriangulator = std::make_unique<TKWPTZTriangulator>(TRect{0, 0, FCameraWidth, FCameraHeight});
}

// Creates no triangulator itself; the load ends in Rebuild, which does.
TKWAutoPTZSettings::TFixCameraSetting::TFixCameraSetting(const IKWDataPtr& AData) { LoadFromKWData(AData); }

// Starts from an empty triangulator because points are only ever added to one here; a changed or
// removed point would otherwise go on shaping the estimates. FCameraWidth and FCameraHeight must
// be set before the call, as they give the area.
void TKWAutoPTZSettings::TFixCameraSetting::Rebuild() {
    FTriangulator = std::make_unique<TKWPTZTriangulator>(TRect{0, 0, FCameraWidth, FCameraHeight});
    for (const auto& point : FFixPoints) FTriangulator->AddPoint(point);
    FTriangulator->Calculate();
}

// Returns the stored position itself, FZoom included, and not an estimate. An index outside the
// list leaves APTZPos untouched.
bool TKWAutoPTZSettings::TFixCameraSetting::GetPoint(int32_t APointIndex, TKWPTZPosition& APTZPos) const {
    if (APointIndex < 0 || APointIndex >= PointCount()) return false;
    APTZPos = FFixPoints[APointIndex].FPTZPos;
    return true;
}

bool TKWAutoPTZSettings::TFixCameraSetting::EstimatePoint(const TPoint& APoint, TKWAutoPTZPosition& APTZPos) {
    FTriangulator->GetPoint(APoint, APTZPos);
    // True does not promise an estimate: with fewer than three points APTZPos comes back
    // unchanged.
    return true;
}

void TKWAutoPTZSettings::TFixCameraSetting::SavePoint(int32_t APointIndex, const TKWPTZFixedPoint& AFixedPoint) {
    if (APointIndex < 0) return;
    // Any index at or past the end appends, so with two points both 2 and 9 store the new one at
    // index 2. An append hands only the new point to the triangulator, while replacing one has to
    // rebuild it to get rid of the old point.
    if (APointIndex >= PointCount()) {
        FFixPoints.push_back(AFixedPoint);
        FTriangulator->AddPoint(AFixedPoint);
        FTriangulator->Calculate();
    } else {
        FFixPoints[APointIndex] = AFixedPoint;
        Rebuild();
    }
}

void TKWAutoPTZSettings::TFixCameraSetting::RemovePoint(int32_t APointIndex) {
    if (APointIndex < 0 || APointIndex >= PointCount()) return;
    // Later points move down by one, so indexes a caller kept from before no longer fit.
    FFixPoints.erase(FFixPoints.begin() + APointIndex);
    Rebuild();
}

void TKWAutoPTZSettings::TFixCameraSetting::ClearPoints() {
    FFixPoints.clear();
    // An estimate after clearing must not keep answering from the cleared points.
    Rebuild();
}

void TKWAutoPTZSettings::TFixCameraSetting::SaveToKWData(const IKWDataPtr& AData) const {
    AData->WriteGUID("SiteID", FSiteID);
    AData->WriteGUID("CameraID", FCameraID);
    AData->WriteBoolean("Enabled", FEnabled);
    AData->WriteInteger("Width", FCameraWidth);
    AData->WriteInteger("Height", FCameraHeight);
    // Only the points are written and not the triangulation, which the load works out again. The
    // keys here must match those in LoadFromKWData.
    IKWDataPtr points = AData->WriteKWData("Points");
    for (const auto& p : FFixPoints) {
        IKWDataPtr point = points->AddKWData();
        point->WriteDouble("Pan", p.FPTZPos.FPan);
        point->WriteDouble("Tilt", p.FPTZPos.FTilt);
        point->WriteDouble("Zoom", p.FPTZPos.FZoom);
        point->WriteDouble("CorrigatedZoom", p.FPTZPos.FCorrigatedZoom);
        point->WriteInteger("FixPointX", p.FFixPoint.X);
        point->WriteInteger("FixPointY", p.FFixPoint.Y);
        WriteRect(point->WriteKWData("FixedPeopleRect"), p.FFixedPeopleRect);
        point->WriteBoolean("UsePTZPeopleRect", p.FUsePTZPeopleRect);
        WriteRect(point->WriteKWData("PTZPeopleRect"), p.FPTZPeopleRect);
    }
}

// Adds to FFixPoints without clearing it, so it is meant for a freshly constructed setting. AData
// must not be nil.
void TKWAutoPTZSettings::TFixCameraSetting::LoadFromKWData(const IKWDataPtr& AData) {
    FSiteID = AData->ReadGUID("SiteID", TGUID{});
    FEnabled = AData->ReadBoolean("Enabled", true);
    FCameraID = AData->ReadGUID("CameraID", TGUID{});
    FCameraWidth = AData->ReadInteger("Width");
    FCameraHeight = AData->ReadInteger("Height");
    if (IKWDataPtr points = AData->ReadKWData("Points")) {
        for (int32_t i = 0; i < points->GetCount(); ++i) {
            IKWDataPtr point = points->ReadKWData(i);
            // An entry that yields no tree is left out, and the following points move up by one.
            if (!point) continue;
            TKWPTZFixedPoint p;
            p.FPTZPos.FPan = point->ReadDouble("Pan");
            p.FPTZPos.FTilt = point->ReadDouble("Tilt");
            p.FPTZPos.FZoom = point->ReadDouble("Zoom");
            p.FPTZPos.FCorrigatedZoom = point->ReadDouble("CorrigatedZoom");
            p.FFixPoint = {point->ReadInteger("FixPointX"), point->ReadInteger("FixPointY")};
            p.FFixedPeopleRect = ReadRect(point->ReadKWData("FixedPeopleRect"));
            p.FUsePTZPeopleRect = point->ReadBoolean("UsePTZPeopleRect", false);
            p.FPTZPeopleRect = ReadRect(point->ReadKWData("PTZPeopleRect"));
            FFixPoints.push_back(p);
        }
    }
    // Runs once after all points are read, and after the size, because the triangulator's area
    // comes from the width and height.
    Rebuild();
}

// ---------------------------------------------------------------------------------------------
// TKWAutoPTZSettings

TKWAutoPTZSettings::TFixCameraSetting* TKWAutoPTZSettings::Find(const TGUID& ACameraID) {
    for (auto& [id, setting] : FFixCameras)
        if (id == ACameraID) return setting.get();
    return nullptr;
}

bool TKWAutoPTZSettings::EstimatePoint(const TGUID& ACameraID, const TPoint& AFixPoint, TKWAutoPTZPosition& APTZPos) {
    TFixCameraSetting* camera = Find(ACameraID);
    // False means that the camera is not listed; APTZPos is then untouched.
    return camera && camera->EstimatePoint(AFixPoint, APTZPos);
}

bool TKWAutoPTZSettings::GetFixedPoint(const TGUID& ACameraID, int32_t APointIndex, TKWPTZPosition& APTZPos) {
    TFixCameraSetting* camera = Find(ACameraID);
    return camera && camera->GetPoint(APointIndex, APTZPos);
}

int32_t TKWAutoPTZSettings::GetFixedPointCount(const TGUID& ACameraID) {
    TFixCameraSetting* camera = Find(ACameraID);
    return camera ? camera->PointCount() : 0;
}

bool TKWAutoPTZSettings::GetFixedPoints(const TGUID& ACameraID, TKWPTZFixedPointArray& APoints) {
    TFixCameraSetting* camera = Find(ACameraID);
    // APoints is overwritten in both cases, so an unknown camera does not leave the points of an
    // earlier query behind.
    APoints = camera ? camera->GetPoints() : TKWPTZFixedPointArray{};
    return camera != nullptr;
}

bool TKWAutoPTZSettings::GetFixedCameraDims(const TGUID& ACameraID, TSize& ADims) {
    TFixCameraSetting* camera = Find(ACameraID);
    if (!camera) return false;
    ADims = {camera->FCameraWidth, camera->FCameraHeight};
    return true;
}

bool TKWAutoPTZSettings::GetEnabledState(const TGUID& ACameraID) {
    TFixCameraSetting* camera = Find(ACameraID);
    // An unknown camera counts as disabled.
    return camera && camera->FEnabled;
}

void TKWAutoPTZSettings::SetEnabledState(const TGUID& ACameraID, bool AEnabled) {
    // Does not create an entry: the state of an unknown camera is dropped, and a camera added
    // later starts with its own default.
    if (TFixCameraSetting* camera = Find(ACameraID)) camera->FEnabled = AEnabled;
}

void TKWAutoPTZSettings::SaveFixedPoint(const TGUID& ACameraID, const TGUID& ASiteID, int32_t ACameraWidth,
                                        int32_t ACameraHeight, int32_t ATargetIndex,
                                        const TKWPTZFixedPoint& AFixedPoint) {
    // The first point creates the camera's entry. For a camera already listed, ASiteID and the
    // size are not used; the values of the first call stay until the entry is removed.
    TFixCameraSetting* camera = Find(ACameraID);
    if (!camera) {
        FFixCameras.emplace_back(ACameraID,
                                 std::make_unique<TFixCameraSetting>(ACameraID, ASiteID, ACameraWidth, ACameraHeight));
        camera = FFixCameras.back().second.get();
    }
    camera->SavePoint(ATargetIndex, AFixedPoint);
}

void TKWAutoPTZSettings::RemoveFixedPoint(const TGUID& ACameraID, int32_t APointIndex) {
    for (auto it = FFixCameras.begin(); it != FFixCameras.end(); ++it) {
        if (it->first != ACameraID) continue;
        it->second->RemovePoint(APointIndex);
        // Removing the last point drops the whole entry, with its enabled state and video stream.
        // The erase invalidates the iterator, so the loop must return right after it.
        if (it->second->PointCount() == 0) FFixCameras.erase(it);
        return;
    }
}

void TKWAutoPTZSettings::ClearFixPoints(const TGUID& ACameraID, bool ARemoveCameraFromList) {
    for (auto it = FFixCameras.begin(); it != FFixCameras.end(); ++it) {
        if (it->first != ACameraID) continue;
        it->second->ClearPoints();
        // When kept in the list, the camera retains its size, enabled state and stream, though
        // SaveToKWData leaves it out until it has a point again.
        if (ARemoveCameraFromList) FFixCameras.erase(it);
        return;
    }
}

void TKWAutoPTZSettings::GetFixedCameras(std::vector<TGUID>& ACameraIds, std::vector<TGUID>& ASiteIDs) {
    ACameraIds.clear();
    ASiteIDs.clear();
    for (const auto& [id, setting] : FFixCameras) {
        // Both lists are filled in step, so the same index in each belongs to one camera.
        ACameraIds.push_back(id);
        ASiteIDs.push_back(setting->FSiteID);
    }
}

TKWAutoPTZSettings::TVideoStreamRef TKWAutoPTZSettings::GetVideoStream(const TGUID& ACameraID, bool AClear) {
    TFixCameraSetting* camera = Find(ACameraID);
    if (!camera) return nullptr;
    // The reference is taken before the field is reset, so with AClear the stream passes to the
    // caller and the entry no longer holds it.
    TVideoStreamRef stream = camera->FVideoStream;
    if (AClear) camera->FVideoStream = nullptr;
    return stream;
}

void TKWAutoPTZSettings::SetVideoStream(const TGUID& ACameraID, const TVideoStreamRef& AVideoStream) {
    if (TFixCameraSetting* camera = Find(ACameraID)) camera->FVideoStream = AVideoStream;
}

void TKWAutoPTZSettings::SaveToKWData(const IKWDataPtr& AData) {
    IKWDataPtr cameras = AData->WriteKWData("FixCameras");
    // Cameras without points are not written, so their enabled state is gone after a reload.
    for (const auto& [id, setting] : FFixCameras)
        if (setting->PointCount() > 0) setting->SaveToKWData(cameras->WriteKWData(id.ToString()));
}

void TKWAutoPTZSettings::LoadFromKWData(const IKWDataPtr& AData) {
    // Cleared before the data is looked at, so nil data or data without "FixCameras" leaves no
    // cameras.
    FFixCameras.clear();
    IKWDataPtr cameras = AData ? AData->ReadKWData("FixCameras") : nullptr;
    if (!cameras) return;
    for (int32_t i = 0; i < cameras->GetCount(); ++i) {
        IKWDataPtr tree = cameras->ReadKWData(i);
        if (!tree || tree->GetCount() == 0) continue;
        auto setting = std::make_unique<TFixCameraSetting>(tree);
        // The ID comes from "CameraID" inside the tree and not from the entry's name, although
        // saving writes the same ID to both.
        const TGUID id = setting->FCameraID;
        // A camera listed twice keeps its last tree rather than two entries under one ID.
        if (TFixCameraSetting* existing = Find(id)) {
            // The new setting replaces the old one in place, so the camera keeps its position in
            // the list.
            for (auto& entry : FFixCameras)
                if (entry.second.get() == existing) entry.second = std::move(setting);
        } else {
            FFixCameras.emplace_back(id, std::move(setting));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TKWPTZSettings

TKWPTZSettings::TKWPTZSettings(TPTZSettingsPresetMode APTZSettingsPresetMode)
    : FPTZSettingsPresetMode(APTZSettingsPresetMode) {}

// Compares the name exactly, case included. The -1 for an unknown name goes straight into the
// methods that take an index, which then do nothing or return their empty value.
int32_t TKWPTZSettings::IndexOfPreset(const std::string& AName) const {
    for (size_t i = 0; i < FPresets.size(); ++i)
        if (FPresets[i].first == AName) return static_cast<int32_t>(i);
    return -1;
}

int32_t TKWPTZSettings::IndexOfToken(const std::string& AToken) const {
    for (size_t i = 0; i < FPresets.size(); ++i)
        if (FPresets[i].second == AToken) return static_cast<int32_t>(i);
    return -1;
}

// Positions are kept as text, 7 as "7", so that both modes share one list of string pairs.
void TKWPTZSettings::AddPreset(const std::string& AName, int32_t APosition) { AddPreset(AName, IntToStr(APosition)); }

void TKWPTZSettings::AddPreset(const std::string& AName, const std::string& AToken) {
    // A name already listed keeps its present position or token; the new one is ignored.
    if (IndexOfPreset(AName) < 0) FPresets.emplace_back(AName, AToken);
}

void TKWPTZSettings::RemovePreset(const std::string& AName) {
    const int32_t i = IndexOfPreset(AName);
    if (i >= 0) FPresets.erase(FPresets.begin() + i);
}

void TKWPTZSettings::RenamePreset(const std::string& AOldName, const std::string& ANewName) {
    const int32_t i = IndexOfPreset(AOldName);
    if (i >= 0) FPresets[i].first = ANewName;
}

std::vector<std::string> TKWPTZSettings::GetPresetNames() const {
    std::vector<std::string> names;
    for (const auto& preset : FPresets) names.push_back(preset.first);
    return names;
}

std::string TKWPTZSettings::GetPresetByIndex(int32_t AIndex) const {
    return ValidIndex(AIndex) ? FPresets[AIndex].first : std::string();
}

// The one place where a position is read. It gives -1 in another mode, for an index outside the
// list and for a text that is not a number.
int32_t TKWPTZSettings::PositionOf(int32_t AIndex) const {
    if (FPTZSettingsPresetMode != ppmPositions || !ValidIndex(AIndex)) return -1;
    return PositionOfText(FPresets[AIndex].second);
}

int32_t TKWPTZSettings::GetPresetPositionByIndex(int32_t AIndex) const { return PositionOf(AIndex); }

void TKWPTZSettings::SetPresetPositionByIndex(int32_t AIndex, int32_t APosition) {
    // In token mode this does nothing, so a number cannot overwrite a token.
    if (FPTZSettingsPresetMode == ppmPositions && ValidIndex(AIndex)) FPresets[AIndex].second = IntToStr(APosition);
}

int32_t TKWPTZSettings::GetPresetPositionByName(const std::string& AName) const {
    return PositionOf(IndexOfPreset(AName));
}

void TKWPTZSettings::SetPresetPositionByName(const std::string& AName, int32_t APosition) {
    SetPresetPositionByIndex(IndexOfPreset(AName), APosition);
}

std::string TKWPTZSettings::GetPresetNameByPosition(int32_t APosition) const {
    // The mode is tested as well because PositionOf answers -1 outside position mode, and a search
    // for -1 would then match the first preset.
    for (int32_t i = 0; i < GetPresetCount(); ++i)
        if (PositionOf(i) == APosition && FPTZSettingsPresetMode == ppmPositions) return FPresets[i].first;
    return {};
}

void TKWPTZSettings::SetPresetNameByPosition(int32_t APosition, const std::string& AName) {
    if (FPTZSettingsPresetMode != ppmPositions) return;
    for (int32_t i = 0; i < GetPresetCount(); ++i)
        if (PositionOf(i) == APosition) {
            FPresets[i].first = AName;
            return;
        }
}

std::string TKWPTZSettings::GetPresetTokenByIndex(int32_t AIndex) const {
    // Outside token mode the result is empty even though a text is stored, so a position is not
    // mistaken for a token.
    return FPTZSettingsPresetMode == ppmTokens && ValidIndex(AIndex) ? FPresets[AIndex].second : std::string();
}

void TKWPTZSettings::SetPresetTokenByIndex(int32_t AIndex, const std::string& AToken) {
    if (FPTZSettingsPresetMode == ppmTokens && ValidIndex(AIndex)) FPresets[AIndex].second = AToken;
}

std::string TKWPTZSettings::GetPresetTokenByName(const std::string& AName) const {
    return GetPresetTokenByIndex(IndexOfPreset(AName));
}

void TKWPTZSettings::SetPresetTokenByName(const std::string& AName, const std::string& AToken) {
    SetPresetTokenByIndex(IndexOfPreset(AName), AToken);
}

std::string TKWPTZSettings::GetPresetNameByToken(const std::string& AToken) const {
    // An unknown token gives index -1, for which GetPresetByIndex returns an empty name.
    return FPTZSettingsPresetMode == ppmTokens ? GetPresetByIndex(IndexOfToken(AToken)) : std::string();
}

void TKWPTZSettings::SetPresetNameByToken(const std::string& AToken, const std::string& AName) {
    const int32_t i = IndexOfToken(AToken);
    if (FPTZSettingsPresetMode == ppmTokens && i >= 0) FPresets[i].first = AName;
}

void TKWPTZSettings::GetSensitivity(double& APan, double& ATilt) {
    // Both values are read under one lock, so a caller cannot get the pan of one setting with the
    // tilt of another. FSenseLock covers only these two values and not the presets.
    std::lock_guard<std::mutex> guard(FSenseLock);
    APan = FPanSense;
    ATilt = FTiltSense;
}

void TKWPTZSettings::SetSensitivity(double APan, double ATilt) {
    std::lock_guard<std::mutex> guard(FSenseLock);
    FPanSense = APan;
    FTiltSense = ATilt;
}

void TKWPTZSettings::SaveSensitivityToKWData(const IKWDataPtr& AData) {
    std::lock_guard<std::mutex> guard(FSenseLock);
    AData->WriteDouble("PanSensitivity", FPanSense);
    AData->WriteDouble("TiltSensitivity", FTiltSense);
}

void TKWPTZSettings::LoadSensitivityFromKWData(const IKWDataPtr& AData) {
    std::lock_guard<std::mutex> guard(FSenseLock);
    // Without data both become 0, at which GetPanMovement and GetTiltMovement return their input
    // unchanged.
    FPanSense = AData ? AData->ReadDouble("PanSensitivity") : 0;
    FTiltSense = AData ? AData->ReadDouble("TiltSensitivity") : 0;
}

double TKWPTZSettings::GetPanMovement(double APan) {
    std::lock_guard<std::mutex> guard(FSenseLock);
    // Pan and tilt share one curve and differ only in the sensitivity used.
    return SensitivityMovement(APan, FPanSense);
}

double TKWPTZSettings::GetTiltMovement(double ATilt) {
    std::lock_guard<std::mutex> guard(FSenseLock);
    return SensitivityMovement(ATilt, FTiltSense);
}

void TKWPTZSettings::SaveToKWData(const IKWDataPtr& AData) {
    // Names and objects go into two lists that belong together by index alone, so both loops must
    // run over FPresets in the same order.
    IKWDataPtr presets = AData->WriteKWData("Presets");
    for (const auto& preset : FPresets) presets->AddText(preset.first);
    if (FPTZSettingsPresetMode == ppmPositions) {
        IKWDataPtr positions = AData->WriteKWData("Positions");
        // A text that is not a number is written as -1, which keeps the two lists equally long.
        for (const auto& preset : FPresets) positions->AddInteger(PositionOfText(preset.second));
    } else if (FPTZSettingsPresetMode == ppmTokens) {
        IKWDataPtr tokens = AData->WriteKWData("Tokens");
        for (const auto& preset : FPresets) tokens->AddText(preset.second);
    }
    // FSenseLock is taken inside this call; it must not be held here already, because the mutex is
    // not recursive.
    SaveSensitivityToKWData(AData->WriteKWData("Sensitivity"));
    AData->WriteKWData("Enabled")->WriteBoolean("IsEnabled", FEnabled);
}

void TKWPTZSettings::LoadFromKWData(const IKWDataPtr& AData) {
    ClearPresets();
    IKWDataPtr presets = AData->ReadKWData("Presets");
    // Only the list for the current mode is read, so data saved in the other mode loads its names
    // without positions or tokens.
    IKWDataPtr objects = FPTZSettingsPresetMode == ppmPositions ? AData->ReadKWData("Positions")
                         : FPTZSettingsPresetMode == ppmTokens  ? AData->ReadKWData("Tokens")
                                                                 : nullptr;
    const int32_t objectCount = objects ? objects->GetCount() : 0;
    for (int32_t i = 0; presets && i < presets->GetCount(); ++i) {
        const std::string name = presets->ReadText(i);
        // A name listed twice keeps its first entry; the objects stay paired with their own names.
        if (IndexOfPreset(name) >= 0) continue;
        std::string object;
        // The object is taken at the name's own index, also after a skipped duplicate: names A, B,
        // A, C with 1, 2, 3, 4 load as A = 1, B = 2, C = 4. If the object list is shorter, the
        // rest stay empty, which PositionOf reports as -1.
        if (i < objectCount)
            object = FPTZSettingsPresetMode == ppmPositions ? IntToStr(objects->ReadInteger(i)) : objects->ReadText(i);
        FPresets.emplace_back(name, object);
    }
    LoadSensitivityFromKWData(AData->ReadKWData("Sensitivity"));
    IKWDataPtr enabled = AData->ReadKWData("Enabled");
    // Data without the "Enabled" tree or its flag loads as enabled.
    FEnabled = enabled ? enabled->ReadBoolean("IsEnabled", true) : true;
}

TPTZSettingsPresetMode PTZPresetModeOfDeviceClass(const std::string& ADeviceClass) {
    // The comparison is exact, so another spelling or an empty class gives positions. Since the
    // mode selects the list that is read and written, a device must get the same mode on saving
    // and loading.
    return ADeviceClass == "Onvif" ? ppmTokens : ppmPositions;
}

}  // namespace kw
