// AVCABase: the root of every analytics detector object, the algorithm half of a detector that
// an alarm detector (a_alarm_detector_base.h) owns, configures and runs once per step.
//
// The base keeps the state word (1 not configured, 2 configured; derived detectors may store
// values from 3 up while configured), a copy of the last configuration tree, the typed
// configuration object (a member of the concrete detector) and plain links to the owner, through
// which every event is raised, and to the video source's image data cache. It takes no lock: the
// alarm manager never enters one detector from two threads.
#pragma once

#include <cstdint>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/detector/vca_result.h"

namespace kwlib {

class AAlarmDetectorBase;
class CImageDataCache;

// The root of every detector configuration; no items of its own.
class AVCABaseConfiguration : public CDataFairy<AVCABaseConfiguration> {
public:
    using CDataFairy::CDataFairy;
};

class AVCABase {
public:
    static constexpr int32_t kNotConfigured = 1;
    static constexpr int32_t kConfigured = 2;

    // Nothing is owned. `configurationObject` is the concrete detector's own configuration member.
    AVCABase(AAlarmDetectorBase* owner, CImageDataCache* imageCache, CDataFairyBase* configurationObject)
        : m_owner(owner), m_imageCache(imageCache), m_configurationObject(configurationObject) {}
    virtual ~AVCABase() = default;
    AVCABase(const AVCABase&) = delete;
    AVCABase& operator=(const AVCABase&) = delete;

    // Rebuilds the working state from the configuration object and forgets per-figure and
    // per-frame state.
    virtual CommandResult Reset() { return ApiSuccess(); }
    // One detection step; may add items to `status` and set `alarm`. Refuses while not configured.
    virtual CommandResult Process(CData& status, bool& alarm);
    // Learnt state handed back (true when taken) and taken out; the base keeps none.
    virtual bool SetAuxData(const CData&) { return true; }
    virtual CData GetAuxData() const { return CData(); }

    // Stores a copy of the tree, lets the configuration object read it and resets. A malformed
    // tree raises CDataException from the read: the stored copy is then already the new tree and
    // the state word is unchanged. State 2 when Reset succeeds, else 1; Reset's result.
    CommandResult SetConfiguration(const CData& configuration);
    // The step the owner calls: alarm false, then Process, refused while not configured.
    CommandResult Run(CData& status, bool& alarm);

    bool IsConfigured() const noexcept { return m_state != kNotConfigured; }
    int32_t GetState() const noexcept { return m_state; }
    const CData& GetConfigurationTree() const noexcept { return m_configuration; }

    // The configuration items appended to target's nested tree under `key` (found or added); with
    // `withOptions` their descriptions go to target's "Options" / "Config", whatever the key.
    void WriteConfiguration(CData& target, Token key, bool withOptions) const;

protected:
    int32_t m_state = kNotConfigured;
    CData m_configuration;
    AAlarmDetectorBase* m_owner;
    CImageDataCache* m_imageCache;
    CDataFairyBase* m_configurationObject;
};

// The nested tree under `key`, appended empty when there is none (a key of the dictionary).
CData& FindOrAddData(CData& target, Token key);
// The record's items appended to target's nested tree under `key` (found or added; custom keys keep
// their names and types); with `withOptions` their descriptions go to target's "Options" /
// "Config", whatever the key.
void WriteConfigurationItems(const CDataFairyBase& record, CData& target, Token key, bool withOptions);

}  // namespace kwlib
