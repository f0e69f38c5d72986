// The tracker in virtual mode over recorded metadata it gets from outside: the input is the
// serial form of a data tree, read as the metadata of three frames whose time steps (forwards,
// repeated, backwards) the first byte chooses. Malformed records may raise CDataException and
// nothing else; every state that results is read back and written again.

#include <cstddef>
#include <cstdint>

#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/component_repository.h"
#include "main/lib/base/startup.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_test_support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    static const bool registered = (RegisterBaseComponents(*CComponentRepository::Instance()), true);
    (void)registered;
    if (size < 1) return 0;
    const uint8_t steps = data[0];
    CData record;
    if (!CDataSerialRead(record, reinterpret_cast<const char*>(data + 1), static_cast<unsigned>(size - 1), 0)) return 0;

    test::CRecordedFrames frames;
    frames.metadata = record;
    CTracker tracker(nullptr, nullptr, true);
    tracker.SetImages(&frames);
    tracker.SetConfiguration(CTrackerConfiguration{});
    int64_t time = 1'000'000;
    for (int i = 0; i < 3; ++i) {
        // 0: the same time again, 1: 140 ms on, 2: 16 s on, 3: 1 s back.
        static constexpr int64_t kSteps[4] = {0, 140, 16'000, -1'000};
        time += kSteps[(steps >> (2 * i)) & 3];
        frames.times = {time, time, time};
        try {
            tracker.Process();
        } catch (const CDataException&) {
        }
        const auto state = tracker.GetState();
        for (const auto& [id, f] : state->figures) (void)f->history->GetLastItem();
        const CData meta = tracker.GetMetadata();
        if (meta.Find(tk::Data) < 0) __builtin_trap();
    }
    return 0;
}
