#pragma once
// Clips: bookmarked stretches of recorded time on a site, stored on the server. The clip storage
// manager keeps the site's clips sorted by start time, adds, edits and removes them on the server
// (the local list changes only once the server confirmed) and filters them by time and
// sub-device.

#include <string>
#include <vector>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/site/KWClientSiteComponent.h"
#include "clientcommon/managers/KWExportSubDevices.h"
#include "common/KWList.h"
#include "common/KWUTCTime.h"

namespace kw {

// The colour of a clip stored without one (silver).
constexpr uint32_t KWDefaultClipColor = 0xC0C0C0;

class IKWClipBookmark : public virtual IKWInterface {
public:
    KW_IID("{8443628F-E629-4DC7-ADE1-07F042E6C221}");
    virtual TGUID GetID() = 0;
    virtual uint32_t GetColor() = 0;
    virtual TGUID GetSiteID() = 0;
    virtual TUTCTime GetClipEnd() = 0;
    virtual TUTCTime GetClipStart() = 0;
    virtual TUTCTime GetCreateTime() = 0;
    // A copy of the record.
    virtual TKWExportSubDevices GetSubDevices() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    // The time of the camera's event when it has one, else a third into the clip.
    virtual TUTCTime GetPreviewTime(const TGUID& ACameraID) = 0;
    virtual void SetColor(uint32_t AValue) = 0;
    virtual void SetDisplayName(const std::string& AValue) = 0;
    virtual void SetDescription(const std::string& AValue) = 0;
    // Moves start and end by AOffset milliseconds.
    virtual void ShiftClipTimes(int64_t AOffset) = 0;
    // Attaches the event's detector, time and track to the camera's entry (replacing an earlier
    // one); nothing when the clip does not hold the camera.
    virtual void SetCameraEvent(const TGUID& ACameraID, const IKWEventPtr& AEvent) = 0;
    // "ID", "SiteID", "Color", "ClipEnd", "ClipStart", "CreateTime", "DisplayName", "Description",
    // "SubDevices".
    virtual IKWDataPtr SaveToKWData() = 0;
    virtual void LoadFromKWData(const IKWDataPtr& AData) = 0;
};
using IKWClipBookmarkPtr = IPtr<IKWClipBookmark>;
using TKWClipBookmarkArray = std::vector<IKWClipBookmarkPtr>;

class TKWClipBookmark : public TKWInterfacedObject, public IKWClipBookmark {
    KW_INTERFACES(TKWInterfacedObject, IKWClipBookmark)
public:
    explicit TKWClipBookmark(const IKWDataPtr& AData);
    // A new clip: a new ID, created now, a copy of ASubDevices.
    TKWClipBookmark(const TGUID& ASiteID, TUTCTime AClipStart, TUTCTime AClipEnd, const std::string& ADisplayName,
                    const std::string& ADescription, uint32_t AColor, const TKWExportSubDevices& ASubDevices);

    TGUID GetID() override { return FID; }
    uint32_t GetColor() override { return FColor; }
    TGUID GetSiteID() override { return FSiteID; }
    TUTCTime GetClipEnd() override { return FClipEnd; }
    TUTCTime GetClipStart() override { return FClipStart; }
    TUTCTime GetCreateTime() override { return FCreateTime; }
    TKWExportSubDevices GetSubDevices() override;
    std::string GetDisplayName() override { return FDisplayName; }
    std::string GetDescription() override { return FDescription; }
    TUTCTime GetPreviewTime(const TGUID& ACameraID) override;
    void SetColor(uint32_t AValue) override { FColor = AValue; }
    void SetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }
    void SetDescription(const std::string& AValue) override { FDescription = AValue; }
    void ShiftClipTimes(int64_t AOffset) override;
    void SetCameraEvent(const TGUID& ACameraID, const IKWEventPtr& AEvent) override;
    IKWDataPtr SaveToKWData() override;
    void LoadFromKWData(const IKWDataPtr& AData) override;

private:
    TKWExportSubDevices::TSubDeviceData* FindCamera(const TGUID& ACameraID);

    TGUID FID;
    uint32_t FColor = KWDefaultClipColor;
    TGUID FSiteID;
    TUTCTime FClipEnd = 0;
    TUTCTime FClipStart = 0;
    TUTCTime FCreateTime = 0;
    TKWExportSubDevices FSubDevices;
    std::string FDisplayName;
    std::string FDescription;
};

class IKWClientClipStorageMgr : public virtual IKWClientSiteComponent {
public:
    KW_IID("{19FBCDD5-8885-4243-88C5-E9677109C5D3}");
    // Clips were loaded from the server at least once.
    virtual bool IsAvailable() = 0;
    // Reloads the clips; a failed call keeps the old ones.
    virtual void Refresh() = 0;
    virtual int32_t GetClipCount() = 0;
    virtual IKWClipBookmarkPtr GetClipByID(const TGUID& AID) = 0;
    // EListError outside the list.
    virtual IKWClipBookmarkPtr GetClipByIndex(int32_t AIndex) = 0;
    // Each true only when the server confirmed; the list then follows.
    virtual bool AddClip(const IKWClipBookmarkPtr& AClip) = 0;
    virtual bool RemoveClip(const TGUID& AClipID) = 0;
    virtual bool EditClip(const IKWClipBookmarkPtr& AClip) = 0;
    // The clips starting in [AStartTime, AEndTime) that hold one of the sub-devices, in start order.
    virtual TKWClipBookmarkArray FilterClips(TUTCTime AStartTime, TUTCTime AEndTime,
                                             const TGUIDDynArray& ASubDeviceIDs) = 0;
};
using IKWClientClipStorageMgrPtr = IPtr<IKWClientClipStorageMgr>;

class TKWClientClipStorageMgr : public TKWClientSiteComponent, public IKWClientClipStorageMgr {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientClipStorageMgr)
public:
    explicit TKWClientClipStorageMgr(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "ClipStorageMgr"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void AfterConnected() override;
    void BeforeDisconnect() override;

    bool IsAvailable() override { return FAvailable; }
    void Refresh() override;
    int32_t GetClipCount() override { return FClips->GetCount(); }
    IKWClipBookmarkPtr GetClipByID(const TGUID& AID) override;
    IKWClipBookmarkPtr GetClipByIndex(int32_t AIndex) override;
    bool AddClip(const IKWClipBookmarkPtr& AClip) override;
    bool RemoveClip(const TGUID& AClipID) override;
    bool EditClip(const IKWClipBookmarkPtr& AClip) override;
    TKWClipBookmarkArray FilterClips(TUTCTime AStartTime, TUTCTime AEndTime,
                                     const TGUIDDynArray& ASubDeviceIDs) override;

private:
    // Under the list lock: the index of the clip with that ID, -1 when none.
    int32_t IndexOfID(const TGUID& AID);
    // Calls AProcName and gives its "Result"; a failure is logged and gives false.
    bool Confirmed(const std::string& AProcName, const IKWDataPtr& AData);

    IKWSortedListPtr<int64_t, IKWClipBookmarkPtr> FClips;
    std::atomic<bool> FAvailable{false};
};

}  // namespace kw
