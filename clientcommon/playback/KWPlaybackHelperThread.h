#pragma once
// The playback manager's helper thread: it announces added sub-devices to their recording
// servers ("AddSubDevice"), withdraws removed ones ("RemoveSubDevice") and opens lost playback
// sessions again, all of which may take long. The answers go back to the manager's window
// thread, which alone applies them to the playback items; once nothing is left to apply, playing
// resumes in the mode saved before the change.
//
// Work is collected per sub-device into groups on the caller's thread, queued in one go, sent on
// the helper thread and handed to the manager as finished groups (message 1031).

#include <memory>
#include <mutex>
#include <vector>

#include "clientcommon/playback/KWClientPlaybackMgrBase.h"
#include "common/KWThreads.h"

namespace kw {

enum THelperItemType : uint8_t { itAdd = 0, itRemove = 1 };

// One request to one recording server.
class THelperItem {
public:
    // An announcement: {"SubDeviceID", "Category", "NeedLocate"}.
    THelperItem(IKWSessionPtr ASession, const TGUID& ASiteID, const TGUID& AServerID, const TGUID& ASubDeviceID,
                const std::string& ACategory, bool AEnableLocateOnAddSubdevice, std::string AServerName);
    // A withdrawal: {"SubDeviceID"}.
    THelperItem(IKWSessionPtr ASession, const TGUID& ASiteID, const TGUID& AServerID, const TGUID& ASubDeviceID);

    const IKWDataPtr& Data() const { return FData; }
    const IKWDataPtr& Respond() const { return FRespond; }
    void SetRespond(IKWDataPtr AValue) { FRespond = std::move(AValue); }
    const IKWSessionPtr& Session() const { return FSession; }
    void ClearSession() { FSession = nullptr; }
    const TGUID& SiteID() const { return FSiteID; }
    const TGUID& ServerID() const { return FServerID; }
    const std::string& ServerName() const { return FServerName; }

private:
    IKWDataPtr FData;
    TGUID FSiteID;
    IKWDataPtr FRespond;
    IKWSessionPtr FSession;
    TGUID FServerID;
    std::string FServerName;
};

// A unit of the helper thread's queue.
class THelperWork {
public:
    virtual ~THelperWork() = default;
};

// The requests of one sub-device of one kind, sent together.
class TKWClientPlaybackManagerBase::TSubdeviceGroup : public THelperWork {
public:
    TSubdeviceGroup(THelperItemType AType, const TGUID& ASubDeviceID) : FType(AType), FSubDeviceID(ASubDeviceID) {}
    THelperItemType GroupType() const { return FType; }
    std::vector<std::unique_ptr<THelperItem>>& Items() { return FItems; }
    const TGUID& SubDeviceID() const { return FSubDeviceID; }
    // The manager's playback time when sending began.
    TUTCTime ProcessStart() const { return FProcessStart; }
    void SetProcessStart(TUTCTime AValue) { FProcessStart = AValue; }
    void Add(std::unique_ptr<THelperItem> AItem) { FItems.push_back(std::move(AItem)); }
    // Sends every request in order; the first failure ends the sending (logged).
    void ProcessItems();
    // Set when the group was taken back before it was sent.
    bool Cancelled() const { return FCancelled; }
    void Cancel() { FCancelled = true; }

private:
    THelperItemType FType;
    std::vector<std::unique_ptr<THelperItem>> FItems;
    TGUID FSubDeviceID;
    TUTCTime FProcessStart = 0;
    bool FCancelled = false;
};
using TSubdeviceGroup = TKWClientPlaybackManagerBase::TSubdeviceGroup;

// Opens a lost session of one server again after a wait.
class TSessionCreateHelperItem : public THelperWork {
public:
    TSessionCreateHelperItem(const TGUID& ASiteID, const TGUID& AServerID, uint32_t AWaitTime)
        : FWaitInMs(AWaitTime), FSiteID(ASiteID), FServerID(AServerID) {}
    uint32_t WaitInMs() const { return FWaitInMs; }
    const TGUID& SiteID() const { return FSiteID; }
    const TGUID& ServerID() const { return FServerID; }

private:
    uint32_t FWaitInMs;
    TGUID FSiteID, FServerID;
};

class TPlaybackHelperThread : public TKWEventThread {
public:
    static constexpr int32_t MaxWaitingItems = 2000;
    // The wait before every later attempt to open a lost session.
    static constexpr uint32_t SessionRetryMs = 5000;

    explicit TPlaybackHelperThread(TKWClientPlaybackManagerBase& APlaybackMgr);
    ~TPlaybackHelperThread() override;

    void AddSubdevice(const IKWSessionPtr& ASession, const TGUID& ASiteID, const TGUID& AServerID,
                      const TGUID& ASubDeviceID, const std::string& ACategory, bool AEnableLocateOnAddSubdevice,
                      const std::string& AServerName);
    void RemoveSubDevice(const IKWSessionPtr& ASession, const TGUID& ASiteID, const TGUID& AServerID,
                         const TGUID& ASubDeviceID);
    // Queues the collected groups.
    void ProcessAdds();
    void ProcessRemoves();
    // Takes back every queued, not yet started group of the kind for the sub-device.
    bool RemoveSubdeviceFromList(const TGUID& ASubDeviceID, THelperItemType AType);
    // Takes back the unsent announcement of the sub-device to one server; true when there was one
    // (the group goes when it has no request left).
    bool TakeBackAdd(const TGUID& ASubDeviceID, const TGUID& AServerID);
    // A group is queued or being sent.
    bool HasGroups();
    // The sub-device's group is being sent, or queued.
    bool IsSubDeviceOnThread(const TGUID& ASubDeviceID);
    void SetPlayingStateAfterFinish(const TKWPlayingState& AState);
    void SavePlayingStateAfterFinish();
    void StartPlayingAfterFinish();
    TKWPlayingState PlayingStateAfterFinish();
    // Queues a session re-creation; false when the queue was full.
    bool AddSessionCreate(const TGUID& ASiteID, const TGUID& AServerID, uint32_t AWaitMs);

protected:
    void ProcessItem(void* AItem) override;
    void FreeItem(void* AItem) override;
    void TerminatedSet() override;

private:
    void QueueGroups(std::vector<std::unique_ptr<TSubdeviceGroup>>& AGroups);
    void AddToGroup(std::vector<std::unique_ptr<TSubdeviceGroup>>& AGroups, THelperItemType AType,
                    const TGUID& ASubDeviceID, std::unique_ptr<THelperItem> AItem);
    void ProcessGroup(TSubdeviceGroup* AGroup);
    void ProcessSessionCreate(const TSessionCreateHelperItem& AItem);

    std::mutex FLock;  // FProcessingItemID, FState, FQueued and the collected groups
    std::vector<std::unique_ptr<TSubdeviceGroup>> FAddGroups;
    TKWClientPlaybackManagerBase& FPlaybackMgr;
    std::vector<std::unique_ptr<TSubdeviceGroup>> FRemoveGroups;
    TGUID FProcessingItemID;
    TKWPlayingState FState;
    // Queued groups not yet taken by the thread.
    std::vector<TSubdeviceGroup*> FQueued;
    // The group just handed to the manager (compared only, never dereferenced).
    const void* FHandedOver = nullptr;
    TWinEvent FTerminated{true, false};
};

}  // namespace kw
