// The virtual run through the C entry points with host times and tracker records from outside: a
// manager holding every tracker-based detector kind of a camera's set (line, entry, stopped
// object, people counter) replays up to 32 frames. Each frame takes 13 bytes: its host time
// (8 bytes, any 64-bit value, so that times jump between the ends of the range), then one figure
// (id, flags: tracked, deleted in this record; box left, top, width, height in 1/64 of the frame).
// No crash, no overflow (UBSan), every run completes and every event reads back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "main/lib/alarm_mgr/alarm_mgr_api.h"
#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/alarm_tree_bytes.h"
#include "main/lib/alarm_mgr/testing/fuzz_components.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/tracker/tracker.h"

namespace {

using namespace kwlib;

constexpr std::size_t kFrameBytes = 13;

CKWMem Mem(const CData& tree) {
    CKWMem m(0);
    m.WriteCData(tree);
    return m;
}

CData Configuration() {
    CData request;
    CData& list = *request.AddData(tk::Config)->AddData(tk::Detectors);
    int n = 0;
    for (const char* cls : {"AlarmDetectorTripwire", "AlarmDetectorEntry", "AlarmDetectorIntelligentMotion",
                            "AlarmDetectorPeopleCounter"}) {
        CData& entry = *list.AddData();
        entry.Add(tk::DetectorID, new CGuid(std::string("{F0F0F0F0-0000-4000-8000-00000000000") + char('1' + n++) + "}"));
        entry.Add(tk::DetectorClass, cls);
        entry.Add(tk::IsConfigured, true);
        CData& config = *entry.AddData(tk::Config);
        CData& line = *config.AddData(tk::Lines)->AddData();
        line.Add(tk::X0, 8192), line.Add(tk::Y0, 0), line.Add(tk::X1, 8192), line.Add(tk::Y1, 16384);
        config.AddData(tk::Masks)->Add(Token{0}, new CInt16Array{4096, 0, 12288, 0, 12288, 9216, 4096, 9216});
        config.Add(tk::ViolationTimeMs, int64_t{100});
    }
    return request;
}

CData Record(const uint8_t* f) {
    CData meta;
    meta.Add(tk::Class, "Tracker");
    meta.Add(tk::DetectorID, new CGuid(std::string(kTrackerDetectorId)));
    CData& data = *meta.AddData(tk::Data);
    data.Add(tk::Version, kTrackerMetadataVersion);
    data.Add(tk::Status, "Working");
    const int64_t id = f[0] % 8;
    if (f[1] & 2) data.AddData(tk::DeletedFigures)->Add(Token{0}, id);
    CData& fig = *data.AddData(tk::Figures)->AddData();
    fig.Add(tk::Id, id);
    fig.Add(tk::Tracked, (f[1] & 1) != 0);
    fig.Add(tk::Type, (f[1] & 4) ? "Normal" : "Small");
    fig.AddData(tk::ObjectColors)->Add(int32_t{7});
    CData& box = *fig.AddData(tk::BoundingBox);
    const int32_t x = f[2] % 64 * 256, y = f[3] % 64 * 144;
    box.Add(tk::X1, x), box.Add(tk::Y1, y), box.Add(tk::X2, x + (f[4] % 64 + 1) * 256), box.Add(tk::Y2, y + (f[4] / 4 % 64 + 1) * 144);
    fig.Add(tk::Angle, int16_t{0});
    CData metadata;
    metadata.AddData(tk::MotionInfo)->AddData(Token{0}, std::move(meta));
    return metadata;
}

void Receive(void*, const KWLibAlarmData* tree) {
    const std::vector<char> bytes = TreeBytes(*tree);
    CData again;
    if (!bytes.empty() && !ReadTreeBytes(again, bytes.data(), static_cast<int>(bytes.size()))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::RegisterFuzzComponents();
    const std::size_t frames = std::min<std::size_t>(size / kFrameBytes, 32);
    if (frames == 0) return 0;
    KWLibAlarmMgr* handle = kwlib_alarmmgr_create();
    CKWMem answer(0);
    const CKWMem config = Mem(Configuration());
    kwlib_alarmmgr_configureVirtual(handle, &answer, &config);
    CData result;
    const int ok = answer.ReadCData(result) ? result.Find(tk::Success) : -1;
    if (ok < 0 || !result.At(ok).value.GetBool()) std::abort();  // the detectors must be there to run
    kwlib_alarmmgr_subscribeEvent(handle, nullptr, &Receive);
    for (std::size_t i = 0; i < frames; ++i) {
        const uint8_t* f = data + i * kFrameBytes;
        int64_t time = 0;
        std::memcpy(&time, f, sizeof time);
        const CKWMem metadata = Mem(Record(f + 8));
        if (!kwlib_alarmmgr_virtualDoDetectors(handle, &metadata, time)) std::abort();
    }
    kwlib_alarmmgr_destroy(handle);
    return 0;
}
