// libFuzzer target: arbitrary trees (the serial form over arbitrary bytes) read into every
// configuration record of the detectors and every command record of the alarm manager, and into
// an analytics detector and an alarm detector as their configuration. A read may refuse a
// malformed tree with CDataException and nothing else; whatever a record took, its written tree
// must read back to the same tree.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/component_repository.h"
#include "main/lib/base/startup.h"
#include "main/lib/detector/a_alarm_detector_video.h"
#include "main/lib/alarm_mgr/alarm_commands.h"
#include "main/lib/detector/alarm_event.h"
#include "main/lib/vca/vca_configuration.h"

namespace {

using namespace kwlib;

std::vector<char> Bytes(const CData& tree) {
    std::vector<char> out(static_cast<std::size_t>(CDataSerialSize(tree)));
    CDataSerialWrite(tree, out.data());
    return out;
}

// Reads `tree` into a new record; then the record's own tree must survive a second record.
template <class Make>
void ReadBack(const CData& tree, Make make) {
    auto record = make();
    try {
        record->FromCData(tree);
    } catch (const CDataException&) {
    }
    const CData written = record->ToCData();
    auto again = make();
    again->FromCData(written);
    if (Bytes(again->ToCData()) != Bytes(written)) std::abort();
}

class CFuzzAnalytics : public AVCABase {
public:
    CFuzzAnalytics() : AVCABase(nullptr, nullptr, &rect) {}
    CommandResult Reset() override { return rect.width > 0 ? ApiSuccess() : ApiFailure("Empty rectangle!"); }
    CRectConfiguration rect;
};

class CFuzzDetector : public AAlarmDetectorVideo {
public:
    CFuzzDetector()
        : AAlarmDetectorVideo(nullptr, nullptr, &config, DetectorBaseType::dbtVideo, &analytics),
          config("AlarmDetectorMotion", "Motion", "Signals any movement in selected area.", false, CGuid()) {}
    AAlarmDetectorVideoConfiguration config;
    CFuzzAnalytics analytics;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The logger and the other components, as the library's start-up registers them.
    static const bool registered = (RegisterBaseComponents(*CComponentRepository::Instance()), true);
    (void)registered;
    CData tree;
    if (!CDataSerialRead(tree, reinterpret_cast<const char*>(data), static_cast<unsigned>(size), 0)) return 0;
    ReadBack(tree, [] { return std::make_unique<CLineWithIDConfiguration>(); });
    ReadBack(tree, [] { return std::make_unique<CRectConfiguration>(); });
    ReadBack(tree, [] { return std::make_unique<CMultiLineConfiguration>(); });
    ReadBack(tree, [] { return std::make_unique<CAlarmEvent>(); });
    ReadBack(tree, [] { return std::make_unique<CVCATrackerEventDescriptor>(); });
    ReadBack(tree, [] { return std::make_unique<CLineCrossDescriptor>(); });
    ReadBack(tree, [] {
        return std::make_unique<AAlarmDetectorBaseConfiguration>("AlarmDetectorIO", "IO", "", false, CGuid());
    });
    for (int kind = static_cast<int>(EAlarmRecord::ConfigTree); kind <= static_cast<int>(EAlarmRecord::BufferedEvents);
         ++kind)
        ReadBack(tree, [kind] { return NewAlarmRecord(static_cast<EAlarmRecord>(kind)); });

    // As a detector's configuration: refused, applied or raising CDataException, never more.
    CFuzzDetector detector;
    try {
        detector.Configure(tree, false);
        bool alarm = false;
        detector.Run(alarm);
        CData written;
        detector.WriteConfiguration(written, tk::Config, true);
    } catch (const CDataException&) {
    }
    return 0;
}
