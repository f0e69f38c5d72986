/*
 * Checks the gap rule at its edges and that a format survives the trip through the data tree
 * unchanged.
 */
#include "clientcommon/audio/KWAudioCommon.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

TEST(KWAudioCommonTest, AudioFrameIDGaps) {
    // The last case is a backward step, which counts as nearly a full cycle rather than as a
    // negative gap.
    struct {
        TKWAudioFrameID Frame, Previous;
        uint32_t Gap;
    } cases[] = {{5, 3, 1}, {3, 3, 0}, {1, 65535, 0}, {2, 65535, 1}, {7, 0, 32768}, {0, 9, 32768}, {0, 0, 0}, {4, 5, 65533}};
    for (auto& c : cases) EXPECT_EQ(GetAudioFrameIDGap(c.Frame, c.Previous), c.Gap) << c.Frame << " after " << c.Previous;
}

TEST(KWAudioCommonTest, FormatTreeKeepsEveryFieldAndMissingKeysTakeDefaults) {
    TKWAudioFormat f = TKWAudioFormat::Create(acAAC, 16000, 32000, {0x14, 0x08, 0x00});
    IKWDataPtr d = f.SaveToKWData();
    EXPECT_EQ(d->ReadString("AudioCodec"), "acAAC");  // the member's name, as other readers of the tree expect
    TKWAudioFormat back = TKWAudioFormat::CreateFromKWData(d);
    EXPECT_TRUE(back.IsEqual(f));
    // Even a trailing zero byte makes the formats differ, so the length of the extra data counts.
    back.ExtraData.push_back(0);
    EXPECT_FALSE(back.IsEqual(f));

    TKWAudioFormat empty = TKWAudioFormat::CreateFromKWData(CreateKWData());
    EXPECT_TRUE(empty.IsEqual(TKWAudioFormat{}));
}

}  // namespace
