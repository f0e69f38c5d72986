#include "clientcommon/export/KWBaseAVWriter.h"

#include <gtest/gtest.h>

#include "clientcommon/export/KWExportTestMedia.h"

using namespace kw;

namespace {

TEST(KWBaseAVWriterTest, FourCCKeepsTheFirstCharacterInTheLowestByte) {
    EXPECT_EQ(MakeFourCC('Q', 'Z', 'V', '1'), 0x31565A51u);  // as ffprobe shows the codec tag
    EXPECT_EQ(MakeFourCC('v', 'i', 'd', 's'), 0x73646976u);
}

TEST(KWBaseAVWriterTest, TrackTitlesDropTheAudioSuffix) {
    std::pair<const char*, const char*> cases[] = {
        {"Door mic (Audio)", "Door mic"}, {"  Yard (Audio)  ", "Yard"}, {"Hall (audio)", "Hall (audio)"},
        {"(Audio)", ""}, {"Gate (Audio) 2", "Gate (Audio) 2"}};
    for (auto& [in, out] : cases) EXPECT_EQ(AudioTrackTitle(in), out) << in;
}

TEST(KWBaseAVWriterTest, PayloadBehindTheWrapperOrTheFrameHeader) {
    using namespace kw::exporttest;
    const std::vector<uint8_t> one{0xAB};
    struct {
        const char* Name;
        std::vector<uint8_t> Block;
        size_t Offset, Size;
    } cases[] = {
        {"FRM with one payload byte", WrapFRM(0x8002, 2, 2, one), 16, 1},
        {"16-byte FRM block is no wrapper and too short for a header", WrapFRM(0x8002, 2, 2, {}), 0, 0},
        {"FRM of an own format is read as a header frame", WrapFRM(0x7FFF, 2, 2, std::vector<uint8_t>(100, 1)), 112, 4},
        {"own header", WrapOwnHeader(6, 2, 2, std::vector<uint8_t>(9, 1)), 112, 9},
        {"shorter than a header", std::vector<uint8_t>(50, 0), 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKWExportVideoFrame f{0, true, 1, c.Block};
        TKWPayload p = UnpackVideoPayload(f);
        EXPECT_EQ(p.Size, c.Size);
        if (c.Size) {
            EXPECT_EQ(p.Data, f.Data.data() + c.Offset);
        }
    }
}

}  // namespace
