// Arbitrary command trees through the commander into a configured alarm manager holding a line
// detector: no crash, no hang, and every answer a tree whose serial form reads back the same.
// The first byte picks the command (and, with its top bit, a caller without roles); the rest is
// the request tree's serial form. The same tree also goes through as a whole call and as one
// frame's metadata.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/alarm_tree_bytes.h"
#include "main/lib/alarm_mgr/testing/alarm_command_names.h"
#include "main/lib/alarm_mgr/testing/fuzz_components.h"
#include "main/lib/alarm_mgr/testing/line_crossing_detector.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/startup.h"
#include "main/lib/subdev/camera_commander.h"

namespace {

using namespace kwlib;

using kwlib::test::kAlarmCommandNames;

const CGuid kDetector{std::string("{F0F0F0F0-0000-4000-8000-000000000001}")};

void ExpectWellFormed(const CData& answer) {
    const std::vector<char> bytes = TreeBytes(answer);
    CData again;
    if (!ReadTreeBytes(again, bytes.data(), static_cast<int>(bytes.size())) && !bytes.empty()) std::abort();
    if (!bytes.empty() && TreeBytes(again) != bytes) std::abort();
}

struct CFuzzManager {
    CFuzzManager() {
        test::RegisterLineCrossingClass(mgr, "AlarmDetectorTripwire", 4);
        mgr.RegisterCommandHandlers(commander);
        CData request;
        CData& entry = *request.AddData(tk::Config)->AddData(tk::Detectors)->AddData();
        entry.Add(tk::DetectorID, new CGuid(kDetector));
        entry.Add(tk::DetectorClass, "AlarmDetectorTripwire");
        entry.Add(tk::IsConfigured, true);
        entry.AddData(tk::Config)->AddData(tk::Lines)->AddData()->Add(tk::X1, 8000);
        mgr.ConfigureVirtual(request, frame.Frame());
    }
    CAlarmMgrWin mgr;
    CCameraCommander commander;
    CVirtualFrameContext frame;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::RegisterFuzzComponents();
    if (size < 1) return 0;
    CData tree;
    if (!CDataSerialRead(tree, reinterpret_cast<const char*>(data + 1), static_cast<unsigned>(size - 1), 0)) return 0;
    const char* command = kAlarmCommandNames[(data[0] & 0x7F) % std::size(kAlarmCommandNames)];
    const Context caller{(data[0] & 0x80) == 0, 1};

    CFuzzManager m;
    CData answer;
    m.commander.ProcessCommand(BuildAlarmManagerRequest(command, tree), answer, caller);
    ExpectWellFormed(answer);
    CData whole;
    m.commander.ProcessCommand(tree, whole, caller);
    ExpectWellFormed(whole);
    try {
        m.mgr.VirtualRun(tree, m.frame);
    } catch (const CDataException&) {
    }
    for (const auto& [event, eventTree] : m.mgr.TakeEvents()) ExpectWellFormed(*eventTree);
    return 0;
}
