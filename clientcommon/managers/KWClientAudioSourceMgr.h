#pragma once
// The site's audio sources (camera microphones, encoder audio channels, network audio devices):
// each a typed, thread-safe mirror of the server's tree, of the class its device family needs to
// open the audio stream, merged in place after every device refresh; look-ups by ID, device and
// camera assignment; whole configuration trees forwarded to the server.

#include <functional>
#include <vector>

#include "clientcommon/managers/KWClientDeviceMgr.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWClientAudioSourceManager, EKWClientSiteComponent);

enum TRtspAudioAlarmDetectionType : uint8_t { aadtDisabled, aadtContinuous, aadtServerBased };
enum TOnvifAudioAlarmDetectionType : uint8_t { oadDisabled, oadContinuous, oadServerBased, oadDeviceBased };
enum TSamsungAudioAlarmDetectionType : uint8_t { sadDisabled, sadContinuous, sadServerBased, sadDeviceBased };
enum TKWAxisVapix3AudioAlarmDetectionType : uint8_t { aadDisabled, aadContinuous, aadServerBased, aadDeviceBased };

// An ONVIF media profile with the media service it belongs to (0: Media, 2: Media2).
struct TKWOnvifMediaProfileToken {
    uint8_t MediaVersion = 0;
    std::string ProfileToken;

    static TKWOnvifMediaProfileToken Create(uint8_t AMediaVersion, const std::string& AProfileToken) {
        return {AMediaVersion, AProfileToken};
    }
    static TKWOnvifMediaProfileToken Empty() { return {}; }
    TKWOnvifMediaProfileToken AsMedia1Profile() const { return {0, ProfileToken}; }
    TKWOnvifMediaProfileToken AsMedia2Profile() const { return {2, ProfileToken}; }
    friend bool operator==(const TKWOnvifMediaProfileToken&, const TKWOnvifMediaProfileToken&) = default;

    // The text item AName and the integer item AName + "Version".
    void SaveToKWData(const IKWDataPtr& AData, const std::string& AName) const;
    // Nothing without a tree or an item AName; the version keeps its low byte.
    void LoadFromKWData(const IKWDataPtr& AData, const std::string& AName);
    static TKWOnvifMediaProfileToken CreateFromKWData(const IKWDataPtr& AData, const std::string& AName,
                                                      const TKWOnvifMediaProfileToken& ADefault);
};

struct TKWAudioDetectorConfig {
    int32_t ThresholdPercent = 0;
};
struct TKWOnvifAudioDetectorConfig {
    TOnvifAudioAlarmDetectionType AudioAlarmDetectionType = oadDisabled;
};
struct TKWSamsungAudioDetectorConfig {
    TSamsungAudioAlarmDetectionType AudioAlarmDetectionType = sadDisabled;
};
struct TKWAxisVapix3AudioDetectorConfig {
    TKWAxisVapix3AudioAlarmDetectionType AudioAlarmDetectionType = aadDisabled;
};
struct TKWRtspStreamDeviceAudioClientSourceConfig {
    std::string AudioURL;
};
struct TKWOnvifAudioClientSourceConfig {
    TKWOnvifMediaProfileToken MediaProfileToken;
    std::string AudioSourceToken;
};
struct TKWSamsungAudioClientSourceConfig {
    int32_t ChannelID = 0;
    int32_t ProfileIndex = 0;
};
struct TKWAxisVapix3AudioClientSourceConfig {
    int32_t ProfileIndex = 0;
};

// A persisted thread-safe value of a type without an item letter of its own: a loader and a
// saver given at creation read and write its item(s).
template <class T>
class IKWTSCustomValue : public virtual IKWTSTyped<T> {
public:
    KW_IID("{62689E6D-EECC-4712-AC17-04C2813BAC62}");
};

template <class T>
class TKWTSCustomValue : public TKWTSValue<T, IKWTSCustomValue<T>> {
    using TBase = TKWTSValue<T, IKWTSCustomValue<T>>;

public:
    // Reads the item AName of AData (AIndex: its index) into AValue, starting from ADefault.
    using TLoader = std::function<void(const IKWDataPtr& AData, const std::string& AName, T& AValue, const T& ADefault,
                                       int32_t AIndex)>;
    using TSaver = std::function<void(const IKWDataPtr& AData, const std::string& AName, const T& AValue)>;

    TKWTSCustomValue(TKWSynchronType ASynchronType, std::string AKWDataName, TLoader ALoader, TSaver ASaver,
                     std::string ATypeName)
        : TBase(ASynchronType, std::move(AKWDataName)),
          FLoader(std::move(ALoader)),
          FSaver(std::move(ASaver)),
          FTypeName(std::move(ATypeName)) {}

protected:
    std::string ValueText(const T&) override { return FTypeName; }
    T ReadItem(const IKWDataPtr& AData, int32_t AIndex) override {
        T value{};
        FLoader(AData, this->GetKWDataName(), value, this->GetValue(), AIndex);
        return value;
    }
    T ReadItemOrEmpty(const IKWDataPtr& AData, const std::string& AName) override {
        T value{};
        FLoader(AData, AName, value, T{}, AData ? AData->IndexOf(std::string_view(AName)) : -1);
        return value;
    }
    void WriteItem(const IKWDataPtr& AData, const std::string& AName, const T& AValue) override { FSaver(AData, AName, AValue); }

private:
    TLoader FLoader;
    TSaver FSaver;
    std::string FTypeName;
};

class IKWAudioSource : public virtual IKWPackedCustomKWDataObject {
public:
    KW_IID("{CB33CBC5-8F68-40E9-83DE-AD49DE9B409E}");
    virtual TGUID GetAudioSourceID() = 0;
    virtual TGUID GetDeviceID() = 0;
    virtual bool GetEnabled() = 0;
    virtual bool GetExplicitDisabled() = 0;
    virtual std::string GetDeviceClass() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    virtual TGUID GetCurrentServerID() = 0;
    virtual TGUID GetRegisteredServerID() = 0;
    virtual std::vector<TGUID> GetAssignedCameraIDList() = 0;
    virtual TKWAudioDetectorConfig GetAudioDetectorConfig() = 0;
};
using IKWAudioSourcePtr = IPtr<IKWAudioSource>;
using TKWAudioSourceArray = std::vector<IKWAudioSourcePtr>;

class IKWRtspBaseAudioClientSource : public virtual IKWAudioSource {
public:
    KW_IID("{4F8C7F38-6EBC-41B3-B33F-8D7F3661122E}");
    virtual TRtspAudioAlarmDetectionType GetAudioDetectorType() = 0;
};
class IKWRtspStreamDeviceAudioClientSource : public virtual IKWRtspBaseAudioClientSource {
public:
    KW_IID("{4001BAD3-2C43-4D9B-B012-DC2E027DDCCE}");
    virtual TKWRtspStreamDeviceAudioClientSourceConfig GetRtspStreamDeviceAudioClientSourceConfig() = 0;
};
class IKWRtspAudioStreamDeviceAudioClientSource : public virtual IKWRtspBaseAudioClientSource {
public:
    KW_IID("{84B185F7-A189-40FA-8C9A-CB5C220ECC35}");
};
class IKWAxisC8033WaveRecorderDeviceAudioClientSource : public virtual IKWRtspBaseAudioClientSource {
public:
    KW_IID("{460E47B8-DAFC-454B-B82F-12124999C46E}");
};
class IKWHikvisionAudioClientSource : public virtual IKWRtspBaseAudioClientSource {
public:
    KW_IID("{66406B00-ECE7-4180-A4F5-42402E975EB5}");
    virtual int32_t GetHikvisionChannelIndex() = 0;
};
class IKWOnvifAudioClientSource : public virtual IKWAudioSource {
public:
    KW_IID("{F4050176-7EFD-4666-8A39-0C3B4048D8C0}");
    virtual TKWOnvifAudioDetectorConfig GetOnvifAudioDetectorConfig() = 0;
    virtual TKWOnvifAudioClientSourceConfig GetOnvifAudioClientSourceConfig() = 0;
};
class IKWSamsungAudioClientSource : public virtual IKWAudioSource {
public:
    KW_IID("{62348BA8-DCAC-432B-B42B-CF369D5AC28C}");
    virtual TKWSamsungAudioDetectorConfig GetSamsungAudioDetectorConfig() = 0;
    virtual TKWSamsungAudioClientSourceConfig GetSamsungAudioClientSourceConfig() = 0;
};
class IKWAxisVapix3AudioClientSource : public virtual IKWAudioSource {
public:
    KW_IID("{45C0E2E9-3F90-4835-B786-81DBC12186C9}");
    virtual TKWAxisVapix3AudioDetectorConfig GetAxisAudioDetectorConfig() = 0;
    virtual TKWAxisVapix3AudioClientSourceConfig GetAxisAudioClientSourceConfig() = 0;
};

class TKWAudioSource : public TKWPackedCustomKWDataObject, public virtual IKWAudioSource {
    KW_INTERFACES(TKWPackedCustomKWDataObject, IKWAudioSource)
public:
    explicit TKWAudioSource(TKWSynchronType ASynchronType = stCS);
    // The class of the exact device class text, loaded from AData.
    static IKWAudioSourcePtr CreateFromKWData(const IKWDataPtr& AData, TKWSynchronType ASynchronType = stCS);

    TGUID GetAudioSourceID() override { return FAudioSourceID->GetValue(); }
    TGUID GetDeviceID() override { return FDeviceID->GetValue(); }
    bool GetEnabled() override { return FEnabled->GetValue() && !FExplicitDisabled->GetValue(); }
    bool GetExplicitDisabled() override { return FExplicitDisabled->GetValue(); }
    std::string GetDeviceClass() override { return FDeviceClass->GetValue(); }
    std::string GetDisplayName() override { return FDisplayName->GetValue(); }
    std::string GetDescription() override { return FDescription->GetValue(); }
    TGUID GetCurrentServerID() override { return FCurrentServerID->GetValue(); }
    TGUID GetRegisteredServerID() override { return FRegisteredServerID->GetValue(); }
    std::vector<TGUID> GetAssignedCameraIDList() override { return FAssignedCameraIDList->GetValue(); }
    TKWAudioDetectorConfig GetAudioDetectorConfig() override { return {FThresholdPercent->GetValue()}; }
    // Compared after lower-casing the letters A to Z of both.
    bool IsFeatureSupported(const std::string& AFeature);

protected:
    // A value of the family, stored in its own nested tree or in "AudioDetector".
    void AddDetectorValue(const IKWSynchronizedCustomKWDataObjectPtr& AValue) { FAudioDetector->Add(AValue); }
    void AddGroup(const std::string& AName, const std::vector<IKWSynchronizedCustomKWDataObjectPtr>& AValues);

private:
    IPtr<TKWTSGUID> FAudioSourceID, FDeviceID, FRegisteredServerID, FCurrentServerID;
    IPtr<TKWTSBoolean> FEnabled, FExplicitDisabled;
    IPtr<TKWTSString> FDeviceClass;
    IPtr<TKWTSText> FDisplayName, FDescription;
    IPtr<TKWTSGUIDArray> FAssignedCameraIDList;
    IPtr<TKWTSKWData> FSubFeaturesSynchronizer;
    IPtr<TKWTSInteger> FThresholdPercent;
    IPtr<TKWPackedKWDataObject> FAudioDetector;
};

class TKWRtspBaseAudioClientSource : public TKWAudioSource, public virtual IKWRtspBaseAudioClientSource {
    KW_INTERFACES(TKWAudioSource, IKWRtspBaseAudioClientSource)
public:
    explicit TKWRtspBaseAudioClientSource(TKWSynchronType ASynchronType = stCS);
    TRtspAudioAlarmDetectionType GetAudioDetectorType() override;

private:
    IPtr<TKWTSEnum> FAudioAlarmDetectionType;
};

class TKWRtspStreamDeviceAudioClientSource : public TKWRtspBaseAudioClientSource,
                                             public IKWRtspStreamDeviceAudioClientSource {
    KW_INTERFACES(TKWRtspBaseAudioClientSource, IKWRtspStreamDeviceAudioClientSource)
public:
    explicit TKWRtspStreamDeviceAudioClientSource(TKWSynchronType ASynchronType = stCS);
    TKWRtspStreamDeviceAudioClientSourceConfig GetRtspStreamDeviceAudioClientSourceConfig() override {
        return {FAudioURL->GetValue()};
    }

private:
    IPtr<TKWTSText> FAudioURL;
};

class TKWRtspAudioStreamDeviceAudioClientSource : public TKWRtspBaseAudioClientSource,
                                                  public IKWRtspAudioStreamDeviceAudioClientSource {
    KW_INTERFACES(TKWRtspBaseAudioClientSource, IKWRtspAudioStreamDeviceAudioClientSource)
public:
    using TKWRtspBaseAudioClientSource::TKWRtspBaseAudioClientSource;
};

class TKWAxisC8033WaveRecorderDeviceAudioClientSource : public TKWRtspBaseAudioClientSource,
                                                        public IKWAxisC8033WaveRecorderDeviceAudioClientSource {
    KW_INTERFACES(TKWRtspBaseAudioClientSource, IKWAxisC8033WaveRecorderDeviceAudioClientSource)
public:
    using TKWRtspBaseAudioClientSource::TKWRtspBaseAudioClientSource;
};

class TKWHikvisionAudioClientSource : public TKWRtspBaseAudioClientSource, public IKWHikvisionAudioClientSource {
    KW_INTERFACES(TKWRtspBaseAudioClientSource, IKWHikvisionAudioClientSource)
public:
    explicit TKWHikvisionAudioClientSource(TKWSynchronType ASynchronType = stCS);
    int32_t GetHikvisionChannelIndex() override { return FHikvisionChannelIndex->GetValue(); }

private:
    IPtr<TKWTSInteger> FHikvisionChannelIndex;
};

class TKWOnvifAudioClientSource : public TKWAudioSource, public IKWOnvifAudioClientSource {
    KW_INTERFACES(TKWAudioSource, IKWOnvifAudioClientSource)
public:
    explicit TKWOnvifAudioClientSource(TKWSynchronType ASynchronType = stCS);
    TKWOnvifAudioDetectorConfig GetOnvifAudioDetectorConfig() override;
    TKWOnvifAudioClientSourceConfig GetOnvifAudioClientSourceConfig() override {
        return {FMediaProfileToken->GetValue(), FAudioSourceToken->GetValue()};
    }

private:
    IPtr<TKWTSEnum> FAudioAlarmDetectionType;
    IPtr<TKWTSCustomValue<TKWOnvifMediaProfileToken>> FMediaProfileToken;
    IPtr<TKWTSText> FAudioSourceToken;
};

class TKWSamsungAudioClientSource : public TKWAudioSource, public IKWSamsungAudioClientSource {
    KW_INTERFACES(TKWAudioSource, IKWSamsungAudioClientSource)
public:
    explicit TKWSamsungAudioClientSource(TKWSynchronType ASynchronType = stCS);
    TKWSamsungAudioDetectorConfig GetSamsungAudioDetectorConfig() override;
    TKWSamsungAudioClientSourceConfig GetSamsungAudioClientSourceConfig() override {
        return {FChannelID->GetValue(), FProfileIndex->GetValue()};
    }

private:
    IPtr<TKWTSEnum> FAudioAlarmDetectionType;
    IPtr<TKWTSInteger> FChannelID, FProfileIndex;
};

class TKWAxisVapix3AudioClientSource : public TKWAudioSource, public IKWAxisVapix3AudioClientSource {
    KW_INTERFACES(TKWAudioSource, IKWAxisVapix3AudioClientSource)
public:
    explicit TKWAxisVapix3AudioClientSource(TKWSynchronType ASynchronType = stCS);
    TKWAxisVapix3AudioDetectorConfig GetAxisAudioDetectorConfig() override;
    TKWAxisVapix3AudioClientSourceConfig GetAxisAudioClientSourceConfig() override { return {FProfileIndex->GetValue()}; }

private:
    IPtr<TKWTSEnum> FAudioAlarmDetectionType;
    IPtr<TKWTSInteger> FProfileIndex;
};

class IKWClientAudioSourceManager : public virtual IKWClientSubDeviceManager {
public:
    KW_IID("{B7D2F3A4-1C6E-4E8B-9F0A-5D3C2B1A0E9F}");
    virtual IKWAudioSourcePtr GetAudioSource(const TGUID& AAudioSourceID) = 0;
    virtual TKWAudioSourceArray GetAudioSources() = 0;
    virtual IKWAudioSourcePtr GetVerifiedAudioSource(const TGUID& AAudioSourceID) = 0;
    virtual std::string GetAudioSourceName(const TGUID& AAudioSourceID) = 0;
    virtual TKWAudioSourceArray GetAudioSourcesByDeviceID(const TGUID& ADeviceID) = 0;
    virtual int32_t GetAudioSourceCount() = 0;
    virtual TKWAudioSourceArray GetEnabledGlobalAudioSources() = 0;
    virtual void SetAudioSources(const IKWDataPtr& AData, bool ARefreshAudioSources) = 0;
    virtual void RefreshAudioSourceList() = 0;
};
using IKWClientAudioSourceManagerPtr = IPtr<IKWClientAudioSourceManager>;

class TKWClientAudioSourceManager : public TKWClientSubDeviceManager, public IKWClientAudioSourceManager {
    KW_INTERFACES(TKWClientSubDeviceManager, IKWClientAudioSourceManager)
public:
    TKWClientAudioSourceManager(const IKWSiteConnectionPtr& ASiteConnection, const IKWClientDeviceManagerPtr& ADeviceManager);
    static std::string ComponentID() { return "AudioSourceManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void BeforeDisconnect() override;
    IKWDataPtr GetDebugData() override;

    IKWAudioSourcePtr GetAudioSource(const TGUID& AAudioSourceID) override;
    TKWAudioSourceArray GetAudioSources() override;
    IKWAudioSourcePtr GetVerifiedAudioSource(const TGUID& AAudioSourceID) override;
    std::string GetAudioSourceName(const TGUID& AAudioSourceID) override;
    TKWAudioSourceArray GetAudioSourcesByDeviceID(const TGUID& ADeviceID) override;
    int32_t GetAudioSourceCount() override { return FAudioSources->GetCount(); }
    TKWAudioSourceArray GetEnabledGlobalAudioSources() override;
    void SetAudioSources(const IKWDataPtr& AData, bool ARefreshAudioSources) override;
    void RefreshAudioSourceList() override;

protected:
    void DeviceListRefreshed() override { RefreshAudioSourceList(); }

private:
    void LoadAudioSourceList();
    IKWSortedListPtr<TGUID, IPtr<IInterface>> FAudioSources;
};

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TRtspAudioAlarmDetectionType, "aadtDisabled", "aadtContinuous", "aadtServerBased");
KW_ENUM_TYPEINFO(kw::TOnvifAudioAlarmDetectionType, "oadDisabled", "oadContinuous", "oadServerBased", "oadDeviceBased");
KW_ENUM_TYPEINFO(kw::TSamsungAudioAlarmDetectionType, "sadDisabled", "sadContinuous", "sadServerBased", "sadDeviceBased");
KW_ENUM_TYPEINFO(kw::TKWAxisVapix3AudioAlarmDetectionType, "aadDisabled", "aadContinuous", "aadServerBased",
                 "aadDeviceBased");
