/*
 * Checks how a frame's colour fields map to the DXVA2 numbers, and then the blit itself by reading
 * pixels back from an offscreen device. The mapping test needs no device. The fixture gives the
 * other tests a device of 64 by 32 and collects the debug output, where the processor writes the
 * steps of its set-up.
 */
#include "sdk/visual/render/KWDXVAVideoProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/WinDebug.h"
#include "platform/d3d9/D3D9TestSupport.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kw {
namespace {

// The sample planes are allocated but not filled, since the tests that use this look only at the
// colour fields.
IKWImagePtr Frame(AVColorRange ARange, AVColorSpace ASpace) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P, f->width = 16, f->height = 16, f->color_range = ARange, f->colorspace = ASpace;
    av_frame_get_buffer(f, 32);
    return CreateKWImageFromAVFrame(f, -1);
}

TEST(DXVAColorSpaceData, FollowsTheFramesRangeAndMatrix) {
    struct TCase {
        AVColorRange Range;
        AVColorSpace Space;
        uint32_t InRange, Matrix;
    } cases[] = {{AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, 1, 1},
                 {AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, 2, 2},
                 {AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE240M, 2, 3},
                 {AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, 2, 2}};
    for (const TCase& c : cases) {
        TKWDXVAColorSpaceData d;
        d.FillFromImage(Frame(c.Range, c.Space).Get());
        EXPECT_EQ(d.InputRange, c.InRange);
        EXPECT_EQ(d.InputTransferMatrix, c.Matrix);
        EXPECT_EQ(d.OutputTransferMatrix, c.Matrix);
        EXPECT_EQ(d.OutputRange, 2u);
    }
    // The switch is global to the process, so it is set only around the one call and put back
    // before the expectation; later tests would otherwise see the other output range.
    GDXVABltDisableFullRange = true;
    TKWDXVAColorSpaceData d;
    d.FillFromImage(Frame(AVCOL_RANGE_MPEG, AVCOL_SPC_BT709).Get());
    GDXVABltDisableFullRange = false;
    EXPECT_EQ(d.OutputRange, 1u);
    d.SetDefaults();
    EXPECT_EQ(d, (TKWDXVAColorSpaceData{0, 0, 2, 0}));
    d.FillFromImage(nullptr);  // no frame: as it was
    EXPECT_EQ(d, (TKWDXVAColorSpaceData{0, 0, 2, 0}));
}

class DXVAVideoProcessor : public ::testing::Test {
protected:
    void SetUp() override {
        Device = testing::MakeOffscreenDevice(64, 32);
        ASSERT_TRUE(Device);
        FSaved = SetDebugOutputSink([this](const std::string& l) { Log.push_back(l); });
    }
    // The sink installed in SetUp captures this fixture, so it has to be replaced before the
    // fixture is destroyed.
    void TearDown() override { SetDebugOutputSink(FSaved); }
    // Compares only the end of each line, so text put in front of a message does not matter.
    // Leading spaces in AText still check the indentation.
    bool Logged(const std::string& AText) const {
        for (const std::string& l : Log)
            if (l.size() >= AText.size() && l.compare(l.size() - AText.size(), AText.size(), AText) == 0) return true;
        return false;
    }
    ComPtr<IDirect3DDevice9> Device;
    std::vector<std::string> Log;

private:
    TDebugOutputSink FSaved;
};

TEST_F(DXVAVideoProcessor, BlitsWholeSurfacesWithTheColourDataGiven) {
    const D3DFORMAT YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
    TKWDXVAVideoProcessor vp(Device.Get(), D3DFMT_X8R8G8B8, YUY2);
    ASSERT_TRUE(vp.IsSupported());
    EXPECT_TRUE(Logged("Creating DXVA Video Processor SUCCESS."));
    ComPtr<IDirect3DSurface9> src, bb;
    ASSERT_EQ(Device->CreateOffscreenPlainSurface(16, 8, YUY2, D3DPOOL_DEFAULT, src.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(src->LockRect(&lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // YUY2 stores two pixels in four bytes, Y U Y V, so the 16 pixels of a row are 8
            // groups. Rows are Pitch bytes apart, which may be more than the 32 bytes used.
            uint8_t* p = static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4;
            p[0] = p[2] = 16, p[1] = p[3] = 128;  // video-range black, full-range dark gray
        }
    src->UnlockRect();
    Device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf());
    auto shown = [&](uint32_t ARange) {
        TKWDXVAColorSpaceData cs;
        cs.InputRange = ARange, cs.InputTransferMatrix = 2;
        // Magenta first, so that a pixel the blit misses cannot pass for a converted one.
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF00FF, 1, 0);
        EXPECT_EQ(vp.ProcessBlt(src.Get(), nullptr, bb.Get(), nullptr, &cs), D3D_OK);
        return testing::ReadBackBuffer(Device.Get());
    };
    testing::TPicture video = shown(2), full = shown(1);
    // nil rectangles: the whole source over the whole target
    EXPECT_EQ(video.At(0, 0), 0xFF000000u);
    EXPECT_EQ(video.At(63, 31), 0xFF000000u);
    // Read as 16..235, luma 16 is black; read as 0..255 it stays 16, which is 0x10 in each
    // channel.
    EXPECT_EQ(full.At(63, 31), 0xFF101010u);
    // a surface that cannot be described draws nothing
    EXPECT_EQ(vp.ProcessBlt(nullptr, nullptr, bb.Get(), nullptr, nullptr), S_FALSE);
}

TEST_F(DXVAVideoProcessor, ARgbSurfaceFormatFindsNoProcessor) {
    // The target format is the same as in the test above; only the RGB source makes the probe
    // fail.
    TKWDXVAVideoProcessor vp(Device.Get(), D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8);
    EXPECT_FALSE(vp.IsSupported());
    EXPECT_TRUE(Logged("  No suitable video processor found."));
    EXPECT_TRUE(Logged("Creating DXVA Video Processor FAILED."));
}

}  // namespace
}  // namespace kw
