#pragma once
// What a client keeps about a pan-tilt-zoom camera: the PTZ command vocabulary, the per-camera PTZ
// settings (named presets, sensitivity, enabled flag) that travel in the camera's "PTZSettings"
// tree, and the automatic-PTZ calibration of fixed overview cameras: calibration points that tie
// an overview pixel to a PTZ position and the expected size of a person there, interpolated over a
// triangulation of the points by the support library.
//
// Only the two sensitivities are locked; presets and auto-PTZ settings are serialised by their
// owner.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/KWData.h"
#include "platform/Guid.h"
#include "platform/TypInfo.h"
#include "platform/Types.h"

struct kwlib_triangulation_t;

namespace kw {

enum TKWPTZControllerFlags : uint8_t { ptzFlagDefault, ptzFlagHome };
enum TKWPTZZoomType : uint8_t { ptzZoomStep, ptzZoomContinous };
enum TKWPTZStepDirection : uint8_t { ptzNone, ptzLeft, ptzRight, ptzUp, ptzDown };
enum TPTZSettingsPresetMode : uint8_t { ppmNone, ppmPositions, ppmTokens };
enum TKWPTZCommandType : uint8_t {
    ptzMove, ptzStep, ptzZoom, ptzGetConfig, ptzSetConfig, ptzCreatePreset, ptzLoadPreset, ptzRemovePreset,
    ptzRenamePreset, ptzPresetChanges, ptzSaveFixedPoint, ptzMoveToFixedPoint, ptzRemoveFixedPoint, ptzMoveToPoint,
    ptzSetDefaultPosition, ptzAutoMoveToPoint, ptzSetAutoPTZState, ptzStartGuardTour, ptzStopGuardTour, ptzFocus,
    ptzIris, ptzSetPresetIndex, ptzGotoPresetIndex, ptzEnterOSDMenu, ptzSetPosition, ptzSelectCenterPoint,
    ptzSelectZoomArea, ptzSetSensitivity, ptzSetEnabled, ptzSetPresetToken, ptzGotoPresetToken,
    ptzStartManualTracking,
};

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TKWPTZControllerFlags, "ptzFlagDefault", "ptzFlagHome");
KW_ENUM_TYPEINFO(kw::TKWPTZZoomType, "ptzZoomStep", "ptzZoomContinous");
KW_ENUM_TYPEINFO(kw::TKWPTZStepDirection, "ptzNone", "ptzLeft", "ptzRight", "ptzUp", "ptzDown");
KW_ENUM_TYPEINFO(kw::TPTZSettingsPresetMode, "ppmNone", "ppmPositions", "ppmTokens");
KW_ENUM_TYPEINFO(kw::TKWPTZCommandType, "ptzMove", "ptzStep", "ptzZoom", "ptzGetConfig", "ptzSetConfig",
                 "ptzCreatePreset", "ptzLoadPreset", "ptzRemovePreset", "ptzRenamePreset", "ptzPresetChanges",
                 "ptzSaveFixedPoint", "ptzMoveToFixedPoint", "ptzRemoveFixedPoint", "ptzMoveToPoint",
                 "ptzSetDefaultPosition", "ptzAutoMoveToPoint", "ptzSetAutoPTZState", "ptzStartGuardTour",
                 "ptzStopGuardTour", "ptzFocus", "ptzIris", "ptzSetPresetIndex", "ptzGotoPresetIndex",
                 "ptzEnterOSDMenu", "ptzSetPosition", "ptzSelectCenterPoint", "ptzSelectZoomArea",
                 "ptzSetSensitivity", "ptzSetEnabled", "ptzSetPresetToken", "ptzGotoPresetToken",
                 "ptzStartManualTracking");

namespace kw {

struct TKWPTZPosition {
    double FPan = 0;
    double FTilt = 0;
    double FZoom = 0;
    double FCorrigatedZoom = 0;
    friend bool operator==(const TKWPTZPosition&, const TKWPTZPosition&) = default;
};

// One calibration point: an overview-image pixel, the PTZ position that centres it and the
// expected size of a person there.
struct TKWPTZFixedPoint {
    TKWPTZPosition FPTZPos;
    TPoint FFixPoint;
    TRect FPTZPeopleRect;
    TRect FFixedPeopleRect;
    bool FUsePTZPeopleRect = false;
    friend bool operator==(const TKWPTZFixedPoint&, const TKWPTZFixedPoint&) = default;
};
using TKWPTZFixedPointArray = std::vector<TKWPTZFixedPoint>;

struct TKWAutoPTZPosition {
    TKWPTZPosition FPosition;
    double FPeopleWidth = 0;
    double FPeopleHeight = 0;
};

// Interpolates pan, tilt, corrected zoom and the person's width and height over the points added.
class TKWPTZTriangulator {
public:
    // The work rectangle of the points; the library's rectangle is one pixel larger on every side.
    explicit TKWPTZTriangulator(const TRect& AWorkRect);
    ~TKWPTZTriangulator();
    TKWPTZTriangulator(const TKWPTZTriangulator&) = delete;
    TKWPTZTriangulator& operator=(const TKWPTZTriangulator&) = delete;

    void AddPoint(const TKWPTZFixedPoint& AFixPoint);
    // Builds the triangulation once there are three points.
    void Calculate();
    // With fewer than three points APTZPos stays as it was; FZoom is never written.
    void GetPoint(const TPoint& APoint, TKWAutoPTZPosition& APTZPos);
    int32_t PointCount() const { return FPointCount; }

private:
    int32_t FSize = 5;
    int32_t FPointCount = 0;
    kwlib_triangulation_t* FTriangulator = nullptr;
};

// The auto-PTZ calibration of the fixed overview cameras, by camera ID.
class TKWAutoPTZSettings {
public:
    // The run-time video stream of an overview camera; only kept and handed back.
    using TVideoStreamRef = IPtr<IInterface>;

    class TFixCameraSetting {
    public:
        TFixCameraSetting(const TGUID& ACameraID, const TGUID& ASiteID, int32_t ACameraWidth, int32_t ACameraHeight);
        explicit TFixCameraSetting(const IKWDataPtr& AData);

        // False for an index that is not a point's.
        bool GetPoint(int32_t APointIndex, TKWPTZPosition& APTZPos) const;
        bool EstimatePoint(const TPoint& APoint, TKWAutoPTZPosition& APTZPos);
        // An index past the last point appends; an existing index overwrites that point.
        void SavePoint(int32_t APointIndex, const TKWPTZFixedPoint& AFixedPoint);
        void RemovePoint(int32_t APointIndex);
        void ClearPoints();
        TKWPTZFixedPointArray GetPoints() const { return FFixPoints; }
        int32_t PointCount() const { return static_cast<int32_t>(FFixPoints.size()); }
        void SaveToKWData(const IKWDataPtr& AData) const;
        void LoadFromKWData(const IKWDataPtr& AData);

        TGUID FSiteID;
        bool FEnabled = true;
        TGUID FCameraID;
        int32_t FCameraWidth = 0;
        TVideoStreamRef FVideoStream;
        int32_t FCameraHeight = 0;

    private:
        void Rebuild();

        TKWPTZFixedPointArray FFixPoints;
        std::unique_ptr<TKWPTZTriangulator> FTriangulator;
    };

    bool EstimatePoint(const TGUID& ACameraID, const TPoint& AFixPoint, TKWAutoPTZPosition& APTZPos);
    bool GetFixedPoint(const TGUID& ACameraID, int32_t APointIndex, TKWPTZPosition& APTZPos);
    int32_t GetFixedPointCount(const TGUID& ACameraID);
    bool GetFixedPoints(const TGUID& ACameraID, TKWPTZFixedPointArray& APoints);
    bool GetFixedCameraDims(const TGUID& ACameraID, TSize& ADims);
    bool GetEnabledState(const TGUID& ACameraID);
    void SetEnabledState(const TGUID& ACameraID, bool AEnabled);
    void SaveFixedPoint(const TGUID& ACameraID, const TGUID& ASiteID, int32_t ACameraWidth, int32_t ACameraHeight,
                        int32_t ATargetIndex, const TKWPTZFixedPoint& AFixedPoint);
    // A camera left without points is removed.
    void RemoveFixedPoint(const TGUID& ACameraID, int32_t APointIndex);
    void ClearFixPoints(const TGUID& ACameraID, bool ARemoveCameraFromList);
    void GetFixedCameras(std::vector<TGUID>& ACameraIds, std::vector<TGUID>& ASiteIDs);
    TVideoStreamRef GetVideoStream(const TGUID& ACameraID, bool AClear);
    void SetVideoStream(const TGUID& ACameraID, const TVideoStreamRef& AVideoStream);
    // The "FixCameras" tree; cameras without points are left out.
    void SaveToKWData(const IKWDataPtr& AData);
    void LoadFromKWData(const IKWDataPtr& AData);

private:
    TFixCameraSetting* Find(const TGUID& ACameraID);

    std::vector<std::pair<TGUID, std::unique_ptr<TFixCameraSetting>>> FFixCameras;
};

// The presets, sensitivity and enabled flag of one PTZ camera. A preset's object is its position
// number in decimal text (mode ppmPositions) or its token (mode ppmTokens).
class TKWPTZSettings {
public:
    explicit TKWPTZSettings(TPTZSettingsPresetMode APTZSettingsPresetMode);
    TKWPTZSettings(const TKWPTZSettings&) = delete;
    TKWPTZSettings& operator=(const TKWPTZSettings&) = delete;

    TPTZSettingsPresetMode GetPresetMode() const { return FPTZSettingsPresetMode; }

    int32_t IndexOfPreset(const std::string& AName) const;
    int32_t IndexOfToken(const std::string& AToken) const;
    // Both do nothing when the name exists.
    void AddPreset(const std::string& AName, int32_t APosition);
    void AddPreset(const std::string& AName, const std::string& AToken);
    void RemovePreset(const std::string& AName);
    void RenamePreset(const std::string& AOldName, const std::string& ANewName);
    void ClearPresets() { FPresets.clear(); }
    std::vector<std::string> GetPresetNames() const;
    int32_t GetPresetCount() const { return static_cast<int32_t>(FPresets.size()); }
    // Empty for an index that is not a preset's.
    std::string GetPresetByIndex(int32_t AIndex) const;

    // Positions exist only in mode ppmPositions: -1 (or an empty name) otherwise, and -1 for a
    // preset whose object is not a number.
    int32_t GetPresetPositionByIndex(int32_t AIndex) const;
    void SetPresetPositionByIndex(int32_t AIndex, int32_t APosition);
    int32_t GetPresetPositionByName(const std::string& AName) const;
    void SetPresetPositionByName(const std::string& AName, int32_t APosition);
    std::string GetPresetNameByPosition(int32_t APosition) const;
    void SetPresetNameByPosition(int32_t APosition, const std::string& AName);

    // Tokens exist only in mode ppmTokens: empty otherwise.
    std::string GetPresetTokenByIndex(int32_t AIndex) const;
    void SetPresetTokenByIndex(int32_t AIndex, const std::string& AToken);
    std::string GetPresetTokenByName(const std::string& AName) const;
    void SetPresetTokenByName(const std::string& AName, const std::string& AToken);
    std::string GetPresetNameByToken(const std::string& AToken) const;
    void SetPresetNameByToken(const std::string& AToken, const std::string& AName);

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    TKWAutoPTZSettings& GetAutoPTZSettings() { return FAutoPTZSettings; }

    void GetSensitivity(double& APan, double& ATilt);
    void SetSensitivity(double APan, double ATilt);
    void SaveSensitivityToKWData(const IKWDataPtr& AData);
    void LoadSensitivityFromKWData(const IKWDataPtr& AData);
    // The requested speed v through the response curve sign(v) * |v| ^ (3 ^ -s) of the sensitivity s:
    // 0 leaves v as it is, a positive sensitivity makes small deflections count more.
    double GetPanMovement(double APan);
    double GetTiltMovement(double ATilt);

    void SaveToKWData(const IKWDataPtr& AData);
    void LoadFromKWData(const IKWDataPtr& AData);

private:
    bool ValidIndex(int32_t AIndex) const { return AIndex >= 0 && AIndex < GetPresetCount(); }
    int32_t PositionOf(int32_t AIndex) const;

    TPTZSettingsPresetMode FPTZSettingsPresetMode;
    // (name, position text or token) in list order.
    std::vector<std::pair<std::string, std::string>> FPresets;
    bool FEnabled = true;
    TKWAutoPTZSettings FAutoPTZSettings;
    double FPanSense = 0;
    double FTiltSense = 0;
    std::mutex FSenseLock;
};

// Tokens for the device class "Onvif" (exact case), positions for every other one.
TPTZSettingsPresetMode PTZPresetModeOfDeviceClass(const std::string& ADeviceClass);

}  // namespace kw
