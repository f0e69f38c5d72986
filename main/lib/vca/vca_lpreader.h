// CVCALPReader: the analytics detector that reads licence plates in the frames of one camera.
// Each frame's luma plane goes through the plate reader, its plates through the plate tracker,
// and the tracker's qualifying events become alarm events (code 112) of the owner with "Text",
// "Direction" and "LastPlateTimestamp". The plates in view ("PlateData": "Text", "Direction" and
// the outline "PlateFrame", an array of x, y corners in virtual units) and the masks go into
// the frame's output; a brightness event and, when the OSD is on, an "ANPR" diagnostic text
// follow every read frame.
//
// The reader's model is read on the first configured frame (that frame is not read). A model
// that cannot be loaded logs one error line and leaves the detector running without plates.
//
// CAlarmDetectorANPR is the alarm manager's plate-recognition detector that owns one of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "main/lib/detector/a_alarm_detector_video.h"
#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/base/current_scopes.h"
#include "main/lib/base/fairy/fairy_types.h"
#include "main/lib/imgproc/mask_items.h"
#include "main/lib/lpr/lpimage.h"
#include "main/lib/lpr/lprecords.h"
#include "main/lib/lpr/lptracker.h"
#include "main/lib/lpr/mipmapper.h"
#include "main/lib/detector/a_vca_base.h"

namespace kwlib {

// The reader's header stays out of this one: its run list and the image layer's share a name.
class CLPReader;

inline constexpr const char* kVCALPReaderSource = "../../main/lib/vca/vca_lpreader";
inline constexpr int32_t kEventCodePlate = 112;
// The key of a plate's outline in "PlateData", a name outside the key dictionary.
inline constexpr const char* kPlateFrameKey = "PlateFrame";


// A limited number that the detector itself may set, within the limits, as if it had been read.
class CLPCharSizeItem : public CFairyLimitedNumericItem<int> {
public:
    using CFairyLimitedNumericItem<int>::CFairyLimitedNumericItem;
    void SetLimited(int v) {
        if (!Contains(v)) return;
        value = v;
        MarkSet();
    }
};

class CVCALPReaderConfiguration : public AVCABaseConfiguration {
public:
    CLPCharSizeItem MinCharSize{*this, tk::MinCharSize, 32, 8, 256};
    CLPCharSizeItem MaxCharSize{*this, tk::MaxCharSize, 128, 8, 256};
    // 0 every plate read, 1 approaching plates, 2 plates moving away.
    CFairyLimitedNumericItem<int> DirectionFilter{*this, tk::DirectionFilter, 0, 0, 2};
    CFairySimpleItem<bool> EventResendEnabled{*this, tk::EventResendEnabled, false};
    CFairyLimitedNumericItem<long long> EventResendDelay{*this, tk::EventResendDelay, 1000, 500, 600000};
    CFairyLimitedNumericItem<int> EventResendMaxcount{*this, tk::EventResendMaxcount, 5, 1, 100};
    CMaskArray Masks{*this, tk::Masks};
};

class CVCALPReader : public AVCABase {
public:
    static constexpr size_t kMaxListLength = 999;
    static constexpr size_t kOsdBufferSize = 1024;

    CVCALPReader(AAlarmDetectorBase* owner, CImageDataCache* imageCache);
    ~CVCALPReader() override;

    CommandResult Reset() override;
    CommandResult Process(CData& status, bool& alarm) override;

    // Where the first frame reads the model; by default the file the reader locates
    // (KW_LPR_MODEL, the installed model, the product's fixed path).
    void SetModelPath(std::string path);

    CVCALPReaderConfiguration& Configuration() noexcept { return m_config; }
    CLPReader& Reader() noexcept { return *m_reader; }
    CLPTracker& Tracker() noexcept { return *m_tracker; }
    // The reader's plates and line groups of the last frame, its character sizes and scope.
    const std::vector<PlateCandidate>& Plates() const;
    std::vector<LineGroup>& LineGroups();
    void GetCharSizes(uint32_t& minSize, uint32_t& maxSize) const;
    const char* const* ReaderScope() const;
    bool Initialised() const noexcept { return m_initialised; }
    bool ModelReady() const noexcept { return m_modelReady; }
    // The diagnostic text of the last frame (also when no OSD tree shows it).
    const std::string& DiagnosticText() const noexcept { return m_diagnostic; }

private:
    void DoInit();
    void ApplyDetectionArea();
    void ReadFrame(CData& status, const CTimestampSet& info);

    bool m_initialised = false;
    bool m_modelReady = false;
    std::unique_ptr<CLPReader> m_reader;
    std::unique_ptr<CLPTracker> m_tracker;
    std::unique_ptr<CMipMapper> m_mipMapper;
    CVCALPReaderConfiguration m_config;
    CLPImage m_frame;  // a view of the cache's luma plane during one frame
    std::string m_eventsSent;
    std::string m_lineGroups;
    std::string m_diagnostic;
};

class CAlarmDetectorANPR : public AAlarmDetectorVideo {
public:
    CAlarmDetectorANPR(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn, CImageDataCache* cache);

    // Normal once configured.
    CommandResult Activate() override;

    CVCALPReader& GetPlateReader() noexcept { return m_plateReader; }

private:
    CAlarmDetectorKindConfiguration m_config;
    CVCALPReader m_plateReader;
};

}  // namespace kwlib
