#include "main/lib/vca/alarm_detector_motion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

// A stored detector status of version 2 whose one area has `bits` of 100 x 10 set.
CData Stored(int32_t bits) {
    std::vector<uint8_t> bytes(32 + 1000 / 8 + 2, 0);
    const int32_t header[8] = {1, static_cast<int32_t>(bytes.size()), 32, 0, 0, 100, 10, 0};
    std::memcpy(bytes.data(), header, sizeof header);
    for (int32_t i = 0; i < bits; ++i) bytes[32 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    CData stored;
    stored.Add(tk::Version, int32_t{0x20000});
    stored.AddData(tk::Motions)->AddData()->Add(tk::Motion, std::make_shared<CBinData>(std::move(bytes)));
    return stored;
}

TEST(AlarmDetectorMotionTest, SignalsOnTheRisingEdgeAndRestoresOnTheFallingOne) {
    test::EnsureVcaComponents();
    test::CLumaFrames frames(160, 120);
    test::CRecordingReceiver receiver;
    CAlarmDetectorMotion detector(&receiver, CGuid(), false, &frames.cache);
    ASSERT_TRUE(Succeeded(detector.Configure(CData(), false)));
    EXPECT_EQ(detector.GetDetectorState(), DetectorState::dsNormal);
    receiver.Clear();
    // Virtual steps: motion, motion, calm for more than the fixed 3 s restore delay. The detector
    // counts as working from the step after its areas have started, so the first step is quiet.
    const std::pair<int64_t, int32_t> steps[] = {{0, 50}, {100, 50}, {200, 0}, {3300, 0}};
    std::vector<int32_t> edges;
    for (auto [t, bits] : steps) {
        detector.ProcessVirtual(Stored(bits), CTimestampSet{t, t, t});
        edges.push_back(detector.GetEdge());
    }
    EXPECT_EQ(edges, (std::vector<int32_t>{0, 1, 0, 2}));
    EXPECT_EQ(receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal", "detRestore:100:dsNormal"}));
}

}  // namespace
}  // namespace kwlib
