#pragma once
// The PTZ controller of one camera: sends pan-tilt-zoom commands to the server that records the
// camera, each as one call of "SetPTZCommand" of its "CameraManager", and keeps the camera's PTZ
// settings. Continuous moves go through a small thread that sends only the latest move asked for
// while one is on its way, and ends after 30 s without moves; every other command runs on the
// caller's thread.

#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clientcommon/managers/KWPTZCommon.h"
#include "common/KWClasses.h"
#include "common/KWException.h"
#include "platform/D3DX9Math.h"

namespace kw {

KW_DECLARE_EXCEPTION(EPTZControlException, KWException);

// The single-precision rectangle of the drawing code.
struct TKWDXRect {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
};

// (item, object) pairs of preset edits: old and new name, or name and position text / token.
using TKWPTZPresetPairs = std::vector<std::pair<std::string, std::string>>;

// A command the server refused or that did not get through: its message and message code.
// Empty when none failed.
struct TKWPTZFailure {
    std::string Message;
    int32_t MessageCode = 0;
    std::exception_ptr Error;  // the exception as it came; null for a failure without one
    bool Failed() const { return !Message.empty(); }
    bool RefusedForLackOfRight() const { return MessageCode == KWMsgNoRight; }
};

class IKWClientPTZControllerBase : public virtual IInterface {
public:
    KW_IID("{3693EF3C-09D1-4611-A9B5-46B727B1B4D2}");
    // Pan and tilt speeds, each -1 .. 1 (clamped); 0, 0 stops.
    virtual void Move(const D3DXVECTOR2& AMoveDir) = 0;
    virtual void Step(TKWPTZStepDirection ADirection, int32_t ASpeed, bool AContinuous) = 0;
    // A continuous zoom speed is clamped to -1 .. 1; a step is sent as given.
    virtual void Zoom(double AZoomValue, TKWPTZZoomType AZoomType) = 0;
    virtual void Focus(double AFocusSpeed) = 0;
    virtual void Iris(double AIrisSpeed) = 0;
    virtual void SetPosition(double APan, double ATilt, double AZoom) = 0;
    virtual void SelectCenter(double APan, double ATilt) = 0;
    virtual void SelectZoomArea(const TKWDXRect& ARect) = 0;
    virtual void StartManualTracking(double X, double Y) = 0;
    virtual bool GoHome() = 0;
    virtual void EnterOSDMenu() = 0;
    virtual bool LoadPreset(const std::string& APresetName, TKWPTZControllerFlags AFlag) = 0;
    virtual bool CreatePreset(const std::string& APresetName, TKWPTZControllerFlags AFlag) = 0;
    virtual bool RemovePreset(const std::string& APresetName) = 0;
    // The controller's own settings stay as they are: the caller reloads them.
    virtual bool ChangePresets(const std::vector<std::string>& ADeletedList, const TKWPTZPresetPairs& ARenamedList,
                               const TKWPTZPresetPairs& AAddList, const std::vector<std::string>& APresetOrder,
                               TPTZSettingsPresetMode APTZSettingsPresetMode) = 0;
    virtual int32_t IndexOfPreset(const std::string& APresetName) = 0;
    virtual int32_t GetPresetCount() = 0;
    virtual std::string GetPresetNameByIndex(int32_t AIndex) = 0;
    virtual int32_t GetPresetPositionByIndex(int32_t AIndex) = 0;
    virtual std::string GetPresetTokenByIndex(int32_t AIndex) = 0;
    virtual bool GetPresetTokenExists(const std::string& APresetToken) = 0;
    virtual bool GetPresetPositionExists(int32_t APresetPosition) = 0;
    virtual void SetHardwarePreset(int32_t APresetIndex) = 0;
    virtual void GotoHardwarePreset(int32_t APresetIndex) = 0;
    virtual void SetHardwarePreset(const std::string& APresetToken) = 0;
    virtual void GotoHardwarePreset(const std::string& APresetToken) = 0;
    virtual void GetSensitivity(double& APan, double& ATilt) = 0;
    virtual void SetSensitivity(double APan, double ATilt) = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool AEnabled) = 0;
    virtual void SavePTZSettings(const IKWDataPtr& AData) = 0;
    virtual void LoadPTZSettings(const IKWDataPtr& AData) = 0;
    // The latest failure of a command whose errors the controller does not raise (moves among
    // them, which fail on the move thread), and clears it: how a caller learns of a refusal.
    virtual TKWPTZFailure TakeLastFailure() = 0;
};
using IKWClientPTZControllerBasePtr = IPtr<IKWClientPTZControllerBase>;

class TKWClientPTZControllerBase : public TKWInterfacedObject, public IKWClientPTZControllerBase {
    KW_INTERFACES(TKWInterfacedObject, IKWClientPTZControllerBase)
public:
    // How long an idle move thread waits for the next move before it ends.
    static constexpr uint32_t MoveThreadIdleMs = 30000;
    static constexpr int32_t CommandTimeoutInSeconds = 300;
    static constexpr int32_t SetConfigTimeoutInSeconds = 360;

    // Settings only: no camera to send to.
    explicit TKWClientPTZControllerBase(TPTZSettingsPresetMode APTZSettingsPresetMode);
    TKWClientPTZControllerBase(const TGUID& ASiteID, const TGUID& AServerID, const TGUID& ACameraID,
                               TPTZSettingsPresetMode APTZSettingsPresetMode);
    ~TKWClientPTZControllerBase() override;

    // One "SetPTZCommand" call with the command tree; the reply tree. Errors propagate.
    virtual IKWDataPtr SendCommand(const IKWDataPtr& ACommand, int32_t ATimeoutInSeconds);

    void Move(const D3DXVECTOR2& AMoveDir) override;
    void Step(TKWPTZStepDirection ADirection, int32_t ASpeed, bool AContinuous) override;
    void Zoom(double AZoomValue, TKWPTZZoomType AZoomType) override;
    void Focus(double AFocusSpeed) override;
    void Iris(double AIrisSpeed) override;
    void SetPosition(double APan, double ATilt, double AZoom) override;
    void SelectCenter(double APan, double ATilt) override;
    void SelectZoomArea(const TKWDXRect& ARect) override;
    void StartManualTracking(double X, double Y) override;
    bool GoHome() override;
    void EnterOSDMenu() override;
    bool LoadPreset(const std::string& APresetName, TKWPTZControllerFlags AFlag) override;
    bool CreatePreset(const std::string& APresetName, TKWPTZControllerFlags AFlag) override;
    bool RemovePreset(const std::string& APresetName) override;
    bool ChangePresets(const std::vector<std::string>& ADeletedList, const TKWPTZPresetPairs& ARenamedList,
                       const TKWPTZPresetPairs& AAddList, const std::vector<std::string>& APresetOrder,
                       TPTZSettingsPresetMode APTZSettingsPresetMode) override;
    int32_t IndexOfPreset(const std::string& APresetName) override { return FPTZSettings.IndexOfPreset(APresetName); }
    int32_t GetPresetCount() override { return FPTZSettings.GetPresetCount(); }
    std::string GetPresetNameByIndex(int32_t AIndex) override { return FPTZSettings.GetPresetByIndex(AIndex); }
    int32_t GetPresetPositionByIndex(int32_t AIndex) override { return FPTZSettings.GetPresetPositionByIndex(AIndex); }
    std::string GetPresetTokenByIndex(int32_t AIndex) override { return FPTZSettings.GetPresetTokenByIndex(AIndex); }
    bool GetPresetTokenExists(const std::string& APresetToken) override;
    bool GetPresetPositionExists(int32_t APresetPosition) override;
    void SetHardwarePreset(int32_t APresetIndex) override;
    void GotoHardwarePreset(int32_t APresetIndex) override;
    void SetHardwarePreset(const std::string& APresetToken) override;
    void GotoHardwarePreset(const std::string& APresetToken) override;
    void GetSensitivity(double& APan, double& ATilt) override { FPTZSettings.GetSensitivity(APan, ATilt); }
    void SetSensitivity(double APan, double ATilt) override;
    bool GetEnabled() override { return FPTZSettings.GetEnabled(); }
    void SetEnabled(bool AEnabled) override;
    void SavePTZSettings(const IKWDataPtr& AData) override { FPTZSettings.SaveToKWData(AData); }
    void LoadPTZSettings(const IKWDataPtr& AData) override { FPTZSettings.LoadFromKWData(AData); }
    TKWPTZFailure TakeLastFailure() override;

protected:
    // A move thread is running (it ends by itself when idle).
    bool MoveThreadRunning();
    // Ends the move thread before a derived part that its sends may call is gone.
    void BeforeDestruction() override;

private:
    class TPTZThread;

    // Terminates the move thread and waits for it to end.
    void StopMoveThread();
    // Raises the failure of the command just sent: a refusal of the user's right as the server
    // gave it (its own exception), anything else with AMessage. The failure is taken, so no later member reports it.
    [[noreturn]] void RaiseCommandFailure(const char* AMessage);

    // {"CommandType", "Data"} sent with the type's time-out; false on any error. AReply gets the
    // reply tree.
    bool SendPTZCommand(TKWPTZCommandType ACommandType, const IKWDataPtr& AData, IKWDataPtr* AReply = nullptr);
    // The "Data" of the preset commands.
    static IKWDataPtr PresetData(const std::string& APresetName, TKWPTZControllerFlags AFlag);

    TGUID FSiteID;
    TGUID FServerID;
    TGUID FCameraID;
    TPTZSettingsPresetMode FPTZSettingsPresetMode;
    TKWPTZSettings FPTZSettings;
    // Guards FPTZThread and the hand-over of moves: a move never goes to a thread that is ending.
    std::mutex FThreadExitLock;
    TPTZThread* FPTZThread = nullptr;
    std::mutex FFailureLock;
    TKWPTZFailure FLastFailure;
};

}  // namespace kw
