/*
 * Checks the switch for GPU decoding, device creation, format negotiation and the driver rules
 * where no DXVA2 device can be made, so software decoding is the expected outcome. The tests share
 * static state: the settings and log behind TKWGPUSupport and the object behind KWVideoFeatures().
 * The fixture therefore starts each test from Init(false) and puts the features back afterwards.
 * The last test drives one decoder from two threads with the same encoded key frame.
 */
#include "clientcommon/media/KWGPUSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "clientcommon/media/KWMediaTestClips.h"

namespace kw {
namespace {

using PF = TKWPixelFormat;

class GPUSupport : public ::testing::Test {
protected:
    void SetUp() override { TKWGPUSupport::Init(false); }
    // Tests write HWImageFormat into the shared features, so these go back to their defaults first
    // and Init(false) then runs with them.
    void TearDown() override {
        KWVideoFeatures() = TKWVideoFeatures();
        TKWGPUSupport::Init(false);
    }
    // Matches a whole log line, not a part of one. The log is held in a local so that begin and
    // end belong to the same container.
    static bool Logged(const std::string& line) {
        const auto log = TKWGPUSupport::GetLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

TEST_F(GPUSupport, DecodersMayUseTheCardOnlyWhenSwitchedOnAndOffered) {
    for (PF f : {PF::pfDXVA, PF::pfYUV420Block, PF::pfRGB, PF::pfNone}) EXPECT_FALSE(TKWGPUSupport::CanUseDecoder(f));
    IKWDataPtr on = CreateKWData();
    on->WriteBoolean("Enabled", true);
    TKWGPUSupport::LoadFromKWData(on);
    EXPECT_TRUE(TKWGPUSupport::SaveToKWData()->ReadBoolean("Enabled", false));
    EXPECT_FALSE(TKWGPUSupport::CanUseDecoder(PF::pfDXVA));  // the card offers no hardware pictures here
    KWVideoFeatures().HWImageFormat = PF::pfDXVA;
    EXPECT_TRUE(TKWGPUSupport::CanUseDecoder(PF::pfDXVA));
    EXPECT_FALSE(TKWGPUSupport::CanUseDecoder(PF::pfYUV420Block));
    // Data without an "Enabled" value switches the card off again, although HWImageFormat still
    // offers pfDXVA.
    TKWGPUSupport::LoadFromKWData(CreateKWData());
    EXPECT_FALSE(TKWGPUSupport::CanUseDecoder(PF::pfDXVA));
    // Forcing takes the place of the setting that was just cleared.
    TKWGPUSupport::SetForceGPU(true);
    EXPECT_TRUE(TKWGPUSupport::CanUseDecoder(PF::pfDXVA));
}

TEST_F(GPUSupport, DeviceCreationAnswersNoneAndSwitchesTheCardOff) {
    IKWGPUDecoderDevicePtr device;
    // A CUDA request yields no device but leaves the switch alone; the failed DXVA2 request below
    // is the one that clears it.
    CreateDecoderDevice(AV_HWDEVICE_TYPE_CUDA, 0, nullptr, device, nullptr);
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(TKWGPUSupport::UseGPU());
    CreateDecoderDevice(AV_HWDEVICE_TYPE_DXVA2, 0, nullptr, device, nullptr);
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(Logged("av_hwdevice_ctx_create..."));
    EXPECT_FALSE(TKWGPUSupport::UseGPU());
    EXPECT_EQ(GetGlobalGPUDecodeDevice(0), nullptr);
    // Starts as pfDXVA so that the call has to replace it with the software format.
    TKWPixelFormat format = PF::pfDXVA;
    EXPECT_EQ(TKWGPUSupport::SetupDecoder(0, vfCustomVideoH264, nullptr, format), AV_HWDEVICE_TYPE_NONE);
    EXPECT_EQ(format, KWVideoFeatures().ImageFormat);
}

TEST_F(GPUSupport, NegotiationFallsBackToSoftwareAndSaysSo) {
    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    // FFmpeg passes the offered formats as a list closed by AV_PIX_FMT_NONE.
    const AVPixelFormat offered[] = {AV_PIX_FMT_DXVA2_VLD, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    EXPECT_EQ(GetFormat(ctx, offered), AV_PIX_FMT_YUV420P);
    EXPECT_TRUE(Logged("GetFormat: no format found, fallback to sw decode"));
    EXPECT_EQ(ctx->hw_device_ctx, nullptr);
    avcodec_free_context(&ctx);
    EXPECT_EQ(TKWGPUSupport::GetPixelFormatsByType(AV_HWDEVICE_TYPE_DXVA2), std::vector<AVPixelFormat>{AV_PIX_FMT_DXVA2_VLD});
    EXPECT_TRUE(TKWGPUSupport::GetPixelFormatsByType(AV_HWDEVICE_TYPE_VAAPI).empty());
}

TEST_F(GPUSupport, DriverDateAndUsageRules) {
    // A fixed "now" keeps the borderline ages below from shifting with the calendar.
    const TDateTime now = EncodeDate(2026, 12, 19);
    struct Case {
        TDateTime date;
        bool acceptable;
    } cases[] = {
        {0, true},
        {EncodeDate(2027, 1, 1), true},    // later than now
        {EncodeDate(2024, 1, 19), true},   // 2 years 11 months
        {EncodeDate(2024, 12, 19), true},  // 2 whole years
        {EncodeDate(2023, 12, 20), true},  // a day short of 3 years
        {EncodeDate(2023, 12, 19), false},
        {EncodeDate(2023, 12, 18), false},  // 3 years and a day
    };
    for (const Case& c : cases) EXPECT_EQ(TKWGPUSupport::DriverDateAcceptable(c.date, now), c.acceptable) << c.date;
    EXPECT_TRUE(TKWGPUSupport::GPUDriverUpToDate());
    EXPECT_FALSE(TKWGPUSupport::IsGPUPresent());
    // The limit itself already counts as too much: 0.3 fails, 0.29 passes.
    EXPECT_FALSE(TKWGPUSupport::IsUsageBelowLimit(0.3));
    EXPECT_TRUE(TKWGPUSupport::IsUsageBelowLimit(0.29));
    EXPECT_TRUE(TKWGPUSupport::IsUsageBelowLimit());
}

TEST_F(GPUSupport, CardDecodersByFormat) {
    EXPECT_EQ(TKWGPUSupport::CreateDecoder(vfH264_, PF::pfDXVA)->GetVideoFormat(), vfCustomVideoH264);
    EXPECT_EQ(TKWGPUSupport::CreateDecoder(vfCustomVideoH265, PF::pfDXVA)->GetVideoFormat(), vfCustomVideoH265);
    EXPECT_EQ(TKWGPUSupport::CreateDecoder(vfCustomVideoMPEG4, PF::pfDXVA), nullptr);
}

TEST_F(GPUSupport, KeyFramePlanningRunsUnderTheDecodersLock) {
    // Switched on and offered, every key frame with hints plans the card and rebuilds the codec
    // context; two threads decoding at once must never see it half rebuilt.
    IKWDataPtr on = CreateKWData();
    on->WriteBoolean("Enabled", true);
    TKWGPUSupport::LoadFromKWData(on);
    KWVideoFeatures().HWImageFormat = PF::pfDXVA;
    const test::TPackets packets = test::EncodeClip("libx264", 128, 96, 1);
    // Stops here if the clip is empty, because packets[0] is read below.
    ASSERT_EQ(packets.size(), 1u);
    IKWVideoDecoderPtr decoder = CreateH264VideoDecoder(PF::pfDXVA, 1);
    decoder->SetTargetDirectXAdapter(0);
    // ASSERT macros return from the lambda alone, so a failure in run() on this thread still
    // reaches join(). Destroying a joinable std::thread would end the process.
    auto run = [&] {
        for (int i = 0; i < 20; ++i) {
            TKWAcquirePerformance hints;
            hints.KeyFrame = true;
            IKWImagePtr image = decoder->DecodeFrame(test::MemOf(packets[0]), TKWRotationType::rt0, &hints);
            ASSERT_EQ(image->GetPixelFormat(), KWVideoFeatures().ImageFormat);
            ASSERT_FALSE(image->GetIsHWImage());
        }
    };
    std::thread other(run);
    run();
    other.join();
}

}  // namespace
}  // namespace kw
