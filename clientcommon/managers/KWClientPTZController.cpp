/*
 * Turns pan, tilt, zoom and preset requests into "SetPTZCommand" calls for one camera. Most go
 * through SendPTZCommand, which stores a failure and returns false; ChangePresets, SetSensitivity
 * and SetEnabled use SendCommand directly and let its exceptions out. Move instead leaves its data
 * with a worker thread that is started on demand, sends only the newest move and ends itself when
 * idle. FThreadExitLock guards the thread pointer and the waiting move, FFailureLock the last
 * failure. The local settings are changed only after the server has answered.
 */
#include "clientcommon/managers/KWClientPTZController.h"

#include <algorithm>
#include <cmath>

#include "clientcommon/transport/KWCommunication.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "common/KWDebugOutput.h"
#include "common/KWThreads.h"

namespace kw {

namespace {

// A speed of the move or continuous zoom, never sent outside -1 .. 1; what is no number stops.
double ClampSpeed(double AValue) { return std::isnan(AValue) ? 0 : std::clamp(AValue, -1.0, 1.0); }

// One NaN or infinity rejects the whole set, so callers send nothing rather than a partly usable
// command.
bool AllFinite(std::initializer_list<double> AValues) {
    return std::all_of(AValues.begin(), AValues.end(), [](double v) { return std::isfinite(v); });
}

// "<heading>" then LF, CR, three spaces and the name for each name, then LF, CR.
std::string NameListMessage(const char* AHeading, const std::vector<std::string>& ANames) {
    std::string text = AHeading;
    for (const auto& name : ANames) text += "\n\r   " + name;
    return text + "\n\r";
}

// A reply without the list counts as an empty one, meaning nothing failed.
std::vector<std::string> ReadNameList(const IKWDataPtr& AReply, const char* AName) {
    IKWDataPtr list = AReply->ReadKWData(AName);
    return list ? list->ReadTexts() : std::vector<std::string>{};
}

// The tree sent as "Data" of "SetPTZCommand".
IKWDataPtr CommandTree(TKWPTZCommandType ACommandType, const IKWDataPtr& AData) {
    // AData may be null: EnterOSDMenu has no arguments to send.
    IKWDataPtr command = CreateKWData();
    command->WriteEnum("CommandType", ACommandType);
    command->WriteKWData("Data", AData);
    return command;
}

IKWDataPtr HardwarePresetData(int32_t APresetIndex) {
    IKWDataPtr data = CreateKWData();
    data->WriteInteger("PresetIndex", APresetIndex);
    return data;
}

IKWDataPtr HardwarePresetData(const std::string& APresetToken) {
    IKWDataPtr data = CreateKWData();
    data->WriteText("PresetToken", APresetToken);
    return data;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The move thread

class TKWClientPTZControllerBase::TPTZThread : public TThread {
public:
    explicit TPTZThread(TKWClientPTZControllerBase* AController) : TThread(false), FPTZController(AController) {}
    // Waits here, in the derived destructor, because Execute still uses the event and the move
    // data, which are destroyed right after this body. A thread that frees itself must not wait
    // for its own end.
    ~TPTZThread() override {
        Terminate();
        if (!FreeOnTerminate()) WaitFor();
    }

    // Under the controller's FThreadExitLock: the move replaces any move still waiting.
    void AddPTZMove(IKWDataPtr AMove) {
        // There is one slot and no queue. If moves of 0.2, 0.5 and 0 arrive while an earlier one
        // is being sent, only the 0 goes out next, so a stop is not held up behind outdated moves.
        FPTZMoveData = std::move(AMove);
        FSignalEvent.SetEvent();
    }

protected:
    // Wakes the waiting thread, so that terminating it does not have to sit out the idle time.
    void TerminatedSet() override { FSignalEvent.SetEvent(); }

    void Execute() override {
        while (!Terminated()) {
            TWinEvent* events[] = {&FSignalEvent};
            const bool timedOut = WaitOnTickClock(events, 1, MoveThreadIdleMs) == WAIT_TIMEOUT;
            // Declared outside the locked block: the send below runs without the lock, and Move
            // can leave newer data during a slow call.
            IKWDataPtr move;
            {
                // Makes the decision to quit atomic with Move. Either Move finds the thread and
                // its data is picked up here, or it finds a null pointer and starts a new thread;
                // no move falls in between.
                std::lock_guard<std::mutex> guard(FPTZController->FThreadExitLock);
                // A terminated thread belongs to whoever terminated it.
                if (Terminated()) return;
                move = std::exchange(FPTZMoveData, nullptr);
                // A move that came in after the timeout but before the lock is still sent; only a
                // timeout with an empty slot ends the thread.
                if (!move && timedOut) {
                    // Cleared before the thread is set to free itself, so StopMoveThread cannot
                    // delete it a second time.
                    FPTZController->FPTZThread = nullptr;
                    SetFreeOnTerminate(true);
                    return;
                }
            }
            // Happens when a move was already taken after a timeout while its signal was still
            // pending: the next wait returns at once with an empty slot.
            if (!move) continue;
            try {
                // A failed move is not repeated; SendPTZCommand keeps the failure for
                // TakeLastFailure.
                FPTZController->SendPTZCommand(ptzMove, move);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }

private:
    // Not owned. The controller has to outlive the thread's use of it, which is why StopMoveThread
    // waits for the thread.
    TKWClientPTZControllerBase* FPTZController;
    TWinEvent FSignalEvent{false, false};
    // Written by Move and taken by Execute, both under the controller's FThreadExitLock.
    IKWDataPtr FPTZMoveData;
};

// ---------------------------------------------------------------------------------------------
// TKWClientPTZControllerBase

TKWClientPTZControllerBase::TKWClientPTZControllerBase(TPTZSettingsPresetMode APTZSettingsPresetMode)
    : FPTZSettingsPresetMode(APTZSettingsPresetMode), FPTZSettings(APTZSettingsPresetMode) {}

TKWClientPTZControllerBase::TKWClientPTZControllerBase(const TGUID& ASiteID, const TGUID& AServerID,
                                                       const TGUID& ACameraID,
                                                       TPTZSettingsPresetMode APTZSettingsPresetMode)
    : FSiteID(ASiteID),
      FServerID(AServerID),
      FCameraID(ACameraID),
      FPTZSettingsPresetMode(APTZSettingsPresetMode),
      FPTZSettings(APTZSettingsPresetMode) {}

// Repeats the stop made in BeforeDestruction; once that has run, FPTZThread is normally null and
// deleting null does nothing.
TKWClientPTZControllerBase::~TKWClientPTZControllerBase() { StopMoveThread(); }

void TKWClientPTZControllerBase::BeforeDestruction() {
    StopMoveThread();
    TKWInterfacedObject::BeforeDestruction();
}

// Taking the pointer and terminating happen under one lock, so the thread either sees Terminated
// and leaves its deletion to this method, or has already cleared the pointer and frees itself. The
// delete waits for a send in progress, so this can block as long as that call takes.
void TKWClientPTZControllerBase::StopMoveThread() {
    TPTZThread* thread;
    {
        std::lock_guard<std::mutex> guard(FThreadExitLock);
        thread = std::exchange(FPTZThread, nullptr);
        if (thread) thread->Terminate();
    }
    // Waited for outside the lock: the thread may be about to take it.
    delete thread;
}

// Turns false as soon as the idle thread gives up its place, which may be slightly before it has
// really ended.
bool TKWClientPTZControllerBase::MoveThreadRunning() {
    std::lock_guard<std::mutex> guard(FThreadExitLock);
    return FPTZThread != nullptr;
}

// Throws when there is no connection and lets errors of the call through; the reply may be null.
// The arguments end up two levels deep: Iris(0.5) sends CameraID, ClientID and a "Data" holding
// the CommandType and an inner "Data" with IrisSpeed 0.5.
IKWDataPtr TKWClientPTZControllerBase::SendCommand(const IKWDataPtr& ACommand, int32_t ATimeoutInSeconds) {
    IKWConnectionManagerPtr manager = DefaultConnectionManager;
    if (!manager || !DefaultCommunicationSystem) throw EPTZControlException("Not connected.");
    IKWDataPtr args = CreateKWData();
    args->WriteGUID("CameraID", FCameraID);
    args->WriteGUID("ClientID", DefaultCommunicationSystem->GetLocalHostID());
    args->WriteKWData("Data", ACommand);
    return manager->CallRegisteredProc(FSiteID, FServerID, "CameraManager", "SetPTZCommand", args, ATimeoutInSeconds);
}

// True means the call came back, even with a null reply, so callers that need an answer test the
// reply too. On failure AReply is left untouched. A later success does not clear a stored failure.
bool TKWClientPTZControllerBase::SendPTZCommand(TKWPTZCommandType ACommandType, const IKWDataPtr& AData,
                                                IKWDataPtr* AReply) {
    try {
        IKWDataPtr reply = SendCommand(CommandTree(ACommandType, AData), ACommandType == ptzSetConfig
                                                                             ? SetConfigTimeoutInSeconds
                                                                             : CommandTimeoutInSeconds);
        if (AReply) *AReply = reply;
        return true;
    } catch (const std::exception& e) {
        // Not raised here, but kept for the caller who asks (a refusal would be lost otherwise).
        const auto* kwe = dynamic_cast<const KWException*>(&e);
        std::lock_guard<std::mutex> guard(FFailureLock);
        // An empty exception text is replaced, so a stored failure has a message. The code is 0
        // for exceptions that are not KWException, and the exception itself is kept so that it can
        // be rethrown with its original type.
        FLastFailure = {e.what()[0] ? e.what() : "The PTZ command failed.",
                        kwe ? static_cast<int32_t>(kwe->MessageCode()) : 0, std::current_exception()};
        return false;
    } catch (...) {
        std::lock_guard<std::mutex> guard(FFailureLock);
        FLastFailure = {"The PTZ command failed.", 0, std::current_exception()};
        return false;
    }
}

// Hands the failure over and resets it, so each one is reported once; a second call gets an empty
// record.
TKWPTZFailure TKWClientPTZControllerBase::TakeLastFailure() {
    std::lock_guard<std::mutex> guard(FFailureLock);
    return std::exchange(FLastFailure, TKWPTZFailure{});
}

// Does not return. A refusal for lack of a right is rethrown as it came, so the caller sees the
// original error; anything else becomes AMessage.
void TKWClientPTZControllerBase::RaiseCommandFailure(const char* AMessage) {
    const TKWPTZFailure failure = TakeLastFailure();
    if (failure.RefusedForLackOfRight() && failure.Error) std::rethrow_exception(failure.Error);
    throw EPTZControlException(AMessage);
}

// Returns without waiting for the server. A direction of (2.5, -0.5) is sent as 1 and -0.5, and a
// NaN component becomes 0, which stops that axis.
void TKWClientPTZControllerBase::Move(const D3DXVECTOR2& AMoveDir) {
    IKWDataPtr move = CreateKWData();
    move->WriteDouble("DirXPercent", ClampSpeed(AMoveDir.x));
    move->WriteDouble("DirYPercent", ClampSpeed(AMoveDir.y));
    std::lock_guard<std::mutex> guard(FThreadExitLock);
    // There is no thread before the first move or after an idle exit. With the lock held, a new
    // thread cannot time out and leave before its first move is stored. The pointer is published
    // only once AfterConstruction has succeeded; if that throws, unique_ptr cleans up.
    if (!FPTZThread) {
        auto thread = std::make_unique<TPTZThread>(this);
        thread->AfterConstruction();
        FPTZThread = thread.release();
    }
    FPTZThread->AddPTZMove(std::move(move));
}

// Unlike Move, this sends on the calling thread and blocks until the call ends. The result is
// dropped here; a failure can be fetched with TakeLastFailure.
void TKWClientPTZControllerBase::Step(TKWPTZStepDirection ADirection, int32_t ASpeed, bool AContinuous) {
    IKWDataPtr data = CreateKWData();
    data->WriteEnum("Direction", ADirection);
    data->WriteBoolean("Continuous", AContinuous);
    data->WriteInteger("Speed", ASpeed);
    SendPTZCommand(ptzStep, data);
}

void TKWClientPTZControllerBase::Zoom(double AZoomValue, TKWPTZZoomType AZoomType) {
    if (!std::isfinite(AZoomValue)) return;
    IKWDataPtr data = CreateKWData();
    data->WriteEnum("Type", AZoomType);
    data->WriteDouble("Value", AZoomType == ptzZoomContinous ? ClampSpeed(AZoomValue) : AZoomValue);
    SendPTZCommand(ptzZoom, data);
}

// Only checked for being finite; the speed is not limited to -1 .. 1.
void TKWClientPTZControllerBase::Focus(double AFocusSpeed) {
    if (!std::isfinite(AFocusSpeed)) return;
    IKWDataPtr data = CreateKWData();
    data->WriteDouble("FocusSpeed", AFocusSpeed);
    SendPTZCommand(ptzFocus, data);
}

void TKWClientPTZControllerBase::Iris(double AIrisSpeed) {
    if (!std::isfinite(AIrisSpeed)) return;
    IKWDataPtr data = CreateKWData();
    data->WriteDouble("IrisSpeed", AIrisSpeed);
    SendPTZCommand(ptzIris, data);
}

void TKWClientPTZControllerBase::SetPosition(double APan, double ATilt, double AZoom) {
    if (!AllFinite({APan, ATilt, AZoom})) return;
    IKWDataPtr data = CreateKWData();
    data->WriteDouble("Pan", APan);
    data->WriteDouble("Tilt", ATilt);
    data->WriteDouble("Zoom", AZoom);
    SendPTZCommand(ptzSetPosition, data);
}

void TKWClientPTZControllerBase::SelectCenter(double APan, double ATilt) {
    if (!AllFinite({APan, ATilt})) return;
    IKWDataPtr data = CreateKWData();
    data->WriteDouble("Pan", APan);
    data->WriteDouble("Tilt", ATilt);
    SendPTZCommand(ptzSelectCenterPoint, data);
}

void TKWClientPTZControllerBase::SelectZoomArea(const TKWDXRect& ARect) {
    if (!AllFinite({ARect.Left, ARect.Top, ARect.Right, ARect.Bottom})) return;
    IKWDataPtr data = CreateKWData();
    data->WriteDouble("X1", ARect.Left);
    data->WriteDouble("Y1", ARect.Top);
    data->WriteDouble("X2", ARect.Right);
    data->WriteDouble("Y2", ARect.Bottom);
    SendPTZCommand(ptzSelectZoomArea, data);
}

void TKWClientPTZControllerBase::StartManualTracking(double X, double Y) {
    if (!AllFinite({X, Y})) return;
    IKWDataPtr data = CreateKWData();
    data->WriteDouble("X", X);
    data->WriteDouble("Y", Y);
    SendPTZCommand(ptzStartManualTracking, data);
}

bool TKWClientPTZControllerBase::GoHome() { return LoadPreset("home", ptzFlagHome); }

void TKWClientPTZControllerBase::EnterOSDMenu() { SendPTZCommand(ptzEnterOSDMenu, nullptr); }

// The bare "Home" item marks the home position. An ordinary preset that happens to be named "home"
// is sent without it.
IKWDataPtr TKWClientPTZControllerBase::PresetData(const std::string& APresetName, TKWPTZControllerFlags AFlag) {
    IKWDataPtr data = CreateKWData();
    data->WriteText("PresetName", APresetName);
    if (AFlag == ptzFlagHome) data->AddString("Home");
    return data;
}

// An empty reply counts as failure too, although the call itself succeeded.
bool TKWClientPTZControllerBase::LoadPreset(const std::string& APresetName, TKWPTZControllerFlags AFlag) {
    IKWDataPtr reply;
    return SendPTZCommand(ptzLoadPreset, PresetData(APresetName, AFlag), &reply) && reply;
}

// Returns true or throws, never false. A name already in the local settings is refused before
// anything is sent.
bool TKWClientPTZControllerBase::CreatePreset(const std::string& APresetName, TKWPTZControllerFlags AFlag) {
    if (FPTZSettings.IndexOfPreset(APresetName) >= 0) throw EPTZControlException("Preset name already exists.");
    IKWDataPtr reply;
    if (!SendPTZCommand(ptzCreatePreset, PresetData(APresetName, AFlag), &reply) || !reply)
        RaiseCommandFailure("Failed to create PTZ preset.");
    // The server picks the position or token and returns it as text. The home position is not
    // listed among the named presets.
    if (AFlag != ptzFlagHome) FPTZSettings.AddPreset(APresetName, reply->ReadText("PresetPositionOrToken"));
    return true;
}

// The name is not checked locally first. The local entry goes only after the server has replied,
// so a failed removal leaves the list as it was.
bool TKWClientPTZControllerBase::RemovePreset(const std::string& APresetName) {
    IKWDataPtr data = CreateKWData();
    data->WriteText("PresetName", APresetName);
    IKWDataPtr reply;
    if (!SendPTZCommand(ptzRemovePreset, data, &reply) || !reply)
        RaiseCommandFailure("Failed to remove PTZ preset.");
    FPTZSettings.RemovePreset(APresetName);
    return true;
}

// Sends a whole editing session as one command. Returns false on a null reply and throws when the
// server reports names it could not handle, or when the call itself fails. FPTZSettings is not
// updated here.
bool TKWClientPTZControllerBase::ChangePresets(const std::vector<std::string>& ADeletedList,
                                               const TKWPTZPresetPairs& ARenamedList,
                                               const TKWPTZPresetPairs& AAddList,
                                               const std::vector<std::string>& APresetOrder,
                                               TPTZSettingsPresetMode APTZSettingsPresetMode) {
    IKWDataPtr data = CreateKWData();
    data->WriteKWData("Deleted")->AddTexts(ADeletedList);
    IKWDataPtr renamed = data->WriteKWData("Renamed");
    // The old name is the item's name and the new one its value: renaming "Door" to "Gate" writes
    // an item "Door" with the text "Gate".
    for (const auto& [oldName, newName] : ARenamedList) renamed->WriteText(oldName, newName);
    IKWDataPtr added = data->WriteKWData("Added");
    for (const auto& [name, object] : AAddList) {
        IKWDataPtr preset = added->AddKWData();
        preset->WriteText("Name", name);
        // The same string is read according to the mode: for positions "12" becomes 12 and "abc"
        // becomes -1, for tokens it is sent unchanged. In any other mode only the name is sent.
        if (APTZSettingsPresetMode == ppmPositions)
            preset->WriteInteger("Position", StrToIntDef(object, -1));
        else if (APTZSettingsPresetMode == ppmTokens)
            preset->WriteText("Token", object);
    }
    data->WriteKWData("PresetOrder")->AddTexts(APresetOrder);

    IKWDataPtr reply = SendCommand(CommandTree(ptzPresetChanges, data), CommandTimeoutInSeconds);
    if (!reply) return false;

    std::string message;
    const std::vector<std::string> notDeleted = ReadNameList(reply, "NotDeleted");
    const std::vector<std::string> notRenamed = ReadNameList(reply, "NotRenamed");
    if (!notDeleted.empty()) message = NameListMessage("Could not remove the following presets: ", notDeleted);
    if (!notRenamed.empty()) {
        // The first list already ends with a line break, so this one leaves an empty line between
        // the two lists.
        if (!message.empty()) message += "\n\r";
        message += NameListMessage("Could not rename the following presets: ", notRenamed);
    }
    if (!message.empty()) throw EPTZControlException(message);
    return true;
}

// Searches the local settings only; the server is not asked.
bool TKWClientPTZControllerBase::GetPresetTokenExists(const std::string& APresetToken) {
    for (int32_t i = 0; i < FPTZSettings.GetPresetCount(); ++i)
        if (FPTZSettings.GetPresetTokenByIndex(i) == APresetToken) return true;
    return false;
}

bool TKWClientPTZControllerBase::GetPresetPositionExists(int32_t APresetPosition) {
    for (int32_t i = 0; i < FPTZSettings.GetPresetCount(); ++i)
        if (FPTZSettings.GetPresetPositionByIndex(i) == APresetPosition) return true;
    return false;
}

// Addresses a preset by its number and leaves the named presets in FPTZSettings alone. As with the
// three methods after it, a failure is seen only through TakeLastFailure.
void TKWClientPTZControllerBase::SetHardwarePreset(int32_t APresetIndex) {
    SendPTZCommand(ptzSetPresetIndex, HardwarePresetData(APresetIndex));
}

void TKWClientPTZControllerBase::GotoHardwarePreset(int32_t APresetIndex) {
    SendPTZCommand(ptzGotoPresetIndex, HardwarePresetData(APresetIndex));
}

void TKWClientPTZControllerBase::SetHardwarePreset(const std::string& APresetToken) {
    SendPTZCommand(ptzSetPresetToken, HardwarePresetData(APresetToken));
}

void TKWClientPTZControllerBase::GotoHardwarePreset(const std::string& APresetToken) {
    SendPTZCommand(ptzGotoPresetToken, HardwarePresetData(APresetToken));
}

void TKWClientPTZControllerBase::SetSensitivity(double APan, double ATilt) {
    IKWDataPtr data = CreateKWData();
    data->WriteDouble("PanSensitivity", APan);
    data->WriteDouble("TiltSensitivity", ATilt);
    // Throws on failure, so the local values below change only when the call has succeeded.
    SendCommand(CommandTree(ptzSetSensitivity, data), CommandTimeoutInSeconds);
    FPTZSettings.SetSensitivity(APan, ATilt);
}

void TKWClientPTZControllerBase::SetEnabled(bool AEnabled) {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("IsEnabled", AEnabled);
    // Same order as in SetSensitivity: a failed call leaves the local enabled state unchanged.
    SendCommand(CommandTree(ptzSetEnabled, data), CommandTimeoutInSeconds);
    FPTZSettings.SetEnabled(AEnabled);
}

}  // namespace kw
