#pragma once
// Intelligent live view presets: per camera whether it is always shown and whether an alarm
// brings it up, and two waits (before a camera is taken off again, before the layout shrinks).
// The site's presets live on the server; the manager loads and stores them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/site/KWClientSiteComponent.h"

namespace kw {

// Tells whether the camera can be shown.
using TKWCheckCameraAcessible = std::function<bool(const TGUID& ACameraID)>;

constexpr int32_t KWDefaultILVWaitMs = 5000;

class TKWIntelligentLiveViewPresets {
public:
    class TCameraConfig {
    public:
        explicit TCameraConfig(const IKWDataPtr& AData) { LoadFromKWData(AData); }
        TCameraConfig(const TGUID& ACameraID, bool AAlwaysVisible, bool AVisibleOnAlarm)
            : FCameraID(ACameraID), FAlwaysVisible(AAlwaysVisible), FVisibleOnAlarm(AVisibleOnAlarm) {}

        // True when the setting is not the one a camera without a setting gets.
        bool DifferentFromDefault() const { return FAlwaysVisible || !FVisibleOnAlarm; }
        IKWDataPtr SaveToKWData() const;
        // "AlwaysVisible" defaults to false, "VisibleOnAlarm" to true.
        void LoadFromKWData(const IKWDataPtr& AData);

        const TGUID& GetCameraID() const { return FCameraID; }
        void SetCameraID(const TGUID& AValue) { FCameraID = AValue; }
        bool GetAlwaysVisible() const { return FAlwaysVisible; }
        void SetAlwaysVisible(bool AValue) { FAlwaysVisible = AValue; }
        bool GetVisibleOnAlarm() const { return FVisibleOnAlarm; }
        void SetVisibleOnAlarm(bool AValue) { FVisibleOnAlarm = AValue; }

    private:
        TGUID FCameraID;
        bool FAlwaysVisible = false;
        bool FVisibleOnAlarm = true;
    };

    class TPreset {
    public:
        // A new ID, the name, no camera settings, the default waits.
        explicit TPreset(const std::string& AName);
        explicit TPreset(const IKWDataPtr& AData);
        TPreset(const TPreset&) = delete;
        TPreset& operator=(const TPreset&) = delete;

        // The camera's setting; a camera without one gets the preset's default setting, carrying
        // its ID (one shared object, overwritten by the next such call).
        TCameraConfig* GetCamera(const TGUID& ACameraID);
        // The preset owns AConfig from then on.
        void AddCamera(std::unique_ptr<TCameraConfig> AConfig);
        void ClearCameraList();
        // Lists the always-visible cameras that ACheckCameraAcessible lets through, in list order,
        // and drops the always-visible settings of the others from the preset.
        void Prepare(const TKWCheckCameraAcessible& ACheckCameraAcessible);
        // "ID", "Name", both waits and "Cameras" with the settings that differ from the default.
        IKWDataPtr SaveToKWData() const;
        void LoadFromKWData(const IKWDataPtr& AData);

        const TGUID& GetID() const { return FID; }
        const std::string& GetName() const { return FName; }
        void SetName(const std::string& AValue) { FName = AValue; }
        int32_t GetCameraCount() const { return static_cast<int32_t>(FCameras.size()); }
        TCameraConfig* GetCameraByIndex(int32_t AIndex) const { return FCameras.at(static_cast<size_t>(AIndex)).get(); }
        // Filled by Prepare.
        const std::vector<TCameraConfig*>& GetAlwaysVisibleCameras() const { return FAlwaysVisibleCameras; }
        int32_t GetWaitBeforeCameraRemoveMs() const { return FWaitBeforeCameraRemoveMs; }
        void SetWaitBeforeCameraRemoveMs(int32_t AValue) { FWaitBeforeCameraRemoveMs = AValue; }
        int32_t GetWaitBeforeLayoutReductionMs() const { return FWaitBeforeLayoutReductionMs; }
        void SetWaitBeforeLayoutReductionMs(int32_t AValue) { FWaitBeforeLayoutReductionMs = AValue; }

    private:
        TGUID FID;
        std::string FName;
        std::vector<std::unique_ptr<TCameraConfig>> FCameras;
        TCameraConfig FDefaultConfig{TGUID{}, false, true};
        std::vector<TCameraConfig*> FAlwaysVisibleCameras;  // entries of FCameras
        int32_t FWaitBeforeCameraRemoveMs = KWDefaultILVWaitMs;
        int32_t FWaitBeforeLayoutReductionMs = KWDefaultILVWaitMs;
    };

    TKWIntelligentLiveViewPresets() = default;
    TKWIntelligentLiveViewPresets(const TKWIntelligentLiveViewPresets&) = delete;
    TKWIntelligentLiveViewPresets& operator=(const TKWIntelligentLiveViewPresets&) = delete;

    void Clear() { FPresets.clear(); }
    // A deep copy of ASource.
    void Assign(const TKWIntelligentLiveViewPresets& ASource);
    // The first match (names compared exactly), nil when none.
    TPreset* GetPresetByID(const TGUID& APresetID) const;
    TPreset* GetPresetByName(const std::string& APresetName) const;
    bool CheckPresetNameExsist(const std::string& APresetName) const { return GetPresetByName(APresetName); }
    void DeletePresetByID(const TGUID& APresetID);
    void DeletePresetByName(const std::string& APresetName);
    void ModifyPresetName(const TGUID& APresetID, const std::string& ANewPresetName);
    // Appends APreset, which the store owns from then on.
    TPreset* AddPreset(std::unique_ptr<TPreset> APreset);
    int32_t GetCount() const { return static_cast<int32_t>(FPresets.size()); }
    TPreset* GetPreset(int32_t AIndex) const { return FPresets.at(static_cast<size_t>(AIndex)).get(); }
    // "Presets": one tree per preset.
    IKWDataPtr SaveToKWData() const;
    void LoadFromKWData(const IKWDataPtr& AData);

private:
    std::vector<std::unique_ptr<TPreset>> FPresets;
};

class IKWClientIntelligentLiveViewMgr : public virtual IKWClientSiteComponent {
public:
    KW_IID("{06DE55B8-3817-4382-BDFD-3C5B4073C67E}");
    // Presets were loaded from the server at least once.
    virtual bool IsAvailable() = 0;
    virtual void Refresh() = 0;
    // Loads a copy of the preset into APreset; false (APreset untouched) for an unknown ID.
    virtual bool GetPreset(const TGUID& APresetID, TKWIntelligentLiveViewPresets::TPreset& APreset) = 0;
    // A deep copy of the store.
    virtual void GetPresets(TKWIntelligentLiveViewPresets& APresets) = 0;
    // Stores the list on the server and takes over what the server gives back.
    virtual void SetPresets(const IKWDataPtr& AData) = 0;
    virtual int32_t GetPresetCount() = 0;
    // The store's own object, valid until the next Refresh or SetPresets.
    virtual TKWIntelligentLiveViewPresets::TPreset* GetPresetByIndex(int32_t AIndex) = 0;
};
using IKWClientIntelligentLiveViewMgrPtr = IPtr<IKWClientIntelligentLiveViewMgr>;

class TKWClientIntelligentLiveViewMgr : public TKWClientSiteComponent, public IKWClientIntelligentLiveViewMgr {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientIntelligentLiveViewMgr)
public:
    explicit TKWClientIntelligentLiveViewMgr(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "IntelligentLiveViewMgr"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void AfterConnected() override;
    void BeforeDisconnect() override;

    bool IsAvailable() override { return FAvailable; }
    void Refresh() override;
    bool GetPreset(const TGUID& APresetID, TKWIntelligentLiveViewPresets::TPreset& APreset) override;
    void GetPresets(TKWIntelligentLiveViewPresets& APresets) override;
    void SetPresets(const IKWDataPtr& AData) override;
    int32_t GetPresetCount() override;
    TKWIntelligentLiveViewPresets::TPreset* GetPresetByIndex(int32_t AIndex) override;

private:
    // Loads AAnswer into the store, which is left as it was when the tree cannot be read.
    void TakeOver(const IKWDataPtr& AAnswer);

    // FCallLock runs Refresh and SetPresets one at a time; FLock guards the store only, so readers
    // and a disconnect do not wait for a server call.
    std::mutex FCallLock;
    std::mutex FLock;
    TKWIntelligentLiveViewPresets FPresets;
    std::atomic<bool> FAvailable{false};
};

}  // namespace kw
