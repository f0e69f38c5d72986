/*
 * Checks the transfers by writing known pixels, sending them through the device and comparing
 * chosen pixels afterwards. The fixture takes the device Dx, the resource manager Mgr and the
 * drawing helper Frame from TDrawTest and adds Texels for reading a texture level back. Expected
 * colours are computed by hand from the input, and the manager's surface count before and after a
 * call shows whether anything was left behind. Tests that stretch small pictures switch the global
 * StrechRectFilter to point sampling first, so that colour edges stay exact.
 */
#include "sdk/visual/render/KWDirectXTransfer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/SysUtils.h"
#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"

namespace kw {
namespace {

using testing::TPicture;

// In D3DCOLOR order, 0xAARRGGBB. On a little-endian machine the bytes lie as blue, green, red,
// alpha, which is also the layout of a 32-bit scan line, so the values can be copied in and out
// with memcpy.
constexpr uint32_t RED = 0xFFFF0000, BLUE = 0xFF0000FF, WHITE = 0xFFFFFFFF;

// A bitmap of AWidth x AHeight whose pixel (x, y) is APixel(x, y) as 0xAARRGGBB.
template <class F>
std::unique_ptr<TBitmap> MakeBitmap(int32_t AWidth, int32_t AHeight, F APixel) {
    // Relies on a new TBitmap having 32-bit pixels: the loop writes four bytes for each x.
    auto b = std::make_unique<TBitmap>(AWidth, AHeight);
    for (int32_t y = 0; y < AHeight; ++y)
        for (int32_t x = 0; x < AWidth; ++x) {
            const uint32_t v = APixel(x, y);
            memcpy(b->ScanLine(y) + x * 4, &v, 4);
        }
    return b;
}

// Expected values must therefore carry alpha 0xFF; a colour such as 0x80112233 could never match.
uint32_t BitmapPixel(const TBitmap& B, int32_t x, int32_t y) {
    uint32_t v;
    memcpy(&v, B.ScanLine(y) + x * 4, 4);
    return v | 0xFF000000u;  // GDI leaves the fourth byte undefined
}

class Transfer : public testing::TDrawTest {
protected:
    // The texels of a texture level as 0xAARRGGBB, rows top first.
    TPicture Texels(int32_t ATextureID, uint32_t ALevel) {
        TPicture p;
        IDirect3DTexture9* t = Mgr->GetTexture(ATextureID)->Texture.Get();
        D3DSURFACE_DESC d;
        t->GetLevelDesc(ALevel, &d);
        D3DLOCKED_RECT lr;
        if (Failed(t->LockRect(ALevel, &lr, nullptr, D3DLOCK_READONLY))) return p;
        p.Width = d.Width, p.Height = d.Height;
        p.Pixels.resize(size_t(d.Width) * d.Height);
        // Goes by rows because Pitch may be larger than Width * 4. The texture has to be lockable
        // and of a 32-bit format.
        for (uint32_t y = 0; y < d.Height; ++y) memcpy(&p.Pixels[y * d.Width], static_cast<uint8_t*>(lr.pBits) + y * uint32_t(lr.Pitch), d.Width * 4);
        t->UnlockRect(ALevel);
        return p;
    }
};

TEST_F(Transfer, TheAlphaKeyMakesNearKeyColoursTranslucentAndNeeds32Bits) {
    // the built-in texts' key: 0x202020, alpha 225, threshold 40
    const uint32_t pixels[4] = {0xFF3A3A3A, 0xFF4A4A4A, 0xFF202020, 0xFF204A20};
    auto bmp = MakeBitmap(4, 1, [&](int32_t x, int32_t) { return pixels[x]; });
    const int32_t id = CreateAlphaTextureFromBitmap(*Dx, *bmp, 0x202020, 225, 40);
    ASSERT_GE(id, 0);
    TPicture t = Texels(id, 0);
    // The key's channels are 0x20 = 32. 0x3A is 26 away and gets alpha 225 = 0xE1; 0x4A is 42
    // away, just past the threshold, and stays opaque.
    EXPECT_EQ(t.At(0, 0), 0xE13A3A3Au);
    EXPECT_EQ(t.At(1, 0), 0xFF4A4A4Au);
    EXPECT_EQ(t.At(2, 0), 0xE1202020u);
    EXPECT_EQ(t.At(3, 0), 0xFF204A20u);  // green alone is 42 away
    // blended over white on the device: the keyed texel lets the background through
    Dx->SetTextureID(id);
    Dx->SetFilter(false);
    Dx->SetAlphaBlend(true);
    // Four texels over 64 pixels make each 16 wide, so x = 8 lies in the middle of texel 0 and x =
    // 24 in the middle of texel 1. With filtering off neither mixes with its neighbour.
    TPicture p = Frame([&] { RenderTexturedRect(*Dx, TKWDXRect(0, 0, 64, 8), WHITE); }, WHITE);
    Dx->SetAlphaBlend(false);
    // Source alpha 225 leaves 30 parts of 255 for the white background: (58 * 225 + 255 * 30 +
    // 127) / 255 = 81, where the 127 rounds to nearest. The check allows a difference of 1 for the
    // device's own rounding.
    const uint32_t blended = (0x3A * 225 + 255 * 30 + 127) / 255;
    EXPECT_NEAR(double(p.At(8, 4) & 0xFF), blended, 1.0);
    EXPECT_EQ(p.At(24, 4), 0xFF4A4A4Au);

    bmp->PixelFormat = pf24bit;
    // Caught by hand because the message is compared as well as the type.
    try {
        CreateAlphaTextureFromBitmap(*Dx, *bmp, 0x202020, 225, 40);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "CreateAlphaTextureFromBitmap. Bitmap must be 32 bit.");
    }
}

TEST_F(Transfer, EveryMipLevelIsTheWholeBitmapAtItsSize) {
    auto halves = MakeBitmap(64, 64, [](int32_t x, int32_t) { return x < 32 ? RED : BLUE; });
    const int32_t id = CreateTextureFromBitmap(*Dx, *halves, {512, 512}, 3);
    ASSERT_GE(id, 0);
    ASSERT_EQ(Mgr->GetTexture(id)->Texture->GetLevelCount(), 3u);
    EXPECT_EQ(Mgr->GetTexture(id)->Pool, D3DPOOL_MANAGED);
    for (uint32_t level = 0; level < 3; ++level) {
        TPicture t = Texels(id, level);
        const uint32_t size = 512 >> level;
        ASSERT_EQ(t.Width, size);
        // Tests both outer edges and the two texels at the seam: at level 1 the size is 256, so 0
        // and 127 must be red, 128 and 255 blue. A level holding only a part of the bitmap, or a
        // blurred seam, would fail. The alpha is forced on because GDI does not define it.
        for (uint32_t x : {0u, size / 2 - 1}) EXPECT_EQ(t.At(x, size / 2) | 0xFF000000u, RED) << level;
        for (uint32_t x : {size / 2, size - 1}) EXPECT_EQ(t.At(x, size / 2) | 0xFF000000u, BLUE) << level;
    }
    // halftone averages: a one-pixel checkerboard comes out grey at every level
    auto checker = MakeBitmap(8, 8, [](int32_t x, int32_t y) { return (x + y) % 2 ? WHITE : 0xFF000000u; });
    // Going from 8 x 8 to 4 x 4, each texel averages two white and two black pixels, which is
    // 127.5; the smaller levels average larger blocks with the same balance. The tolerance accepts
    // both 127 and 128.
    const int32_t grey = CreateTextureFromBitmap(*Dx, *checker, {4, 4}, 3);
    for (uint32_t level = 0; level < 3; ++level)
        for (uint32_t v : Texels(grey, level).Pixels) EXPECT_NEAR(double(v & 0xFF), 127.5, 1.0) << level;
    // level 0 is what the device draws
    Dx->SetTextureID(id);
    Dx->SetFilter(false);
    TPicture p = Frame([&] { RenderTexturedRect(*Dx, TKWDXRect(0, 0, 64, 64), WHITE); });
    // 512 texels on 64 pixels are 8 texels per pixel, so x = 20 is near texel 160 in the red half
    // and x = 44 near texel 352 in the blue one.
    EXPECT_EQ(p.At(20, 20), RED);
    EXPECT_EQ(p.At(44, 20), BLUE);
}

TEST_F(Transfer, BitmapsComeBackFromSurfacesRenderTargetsWhole) {
    // a 32-bit render target comes back at its own size, whatever size is asked for
    int32_t rt = -1;
    ASSERT_EQ(Mgr->CreateRenderTarget(Dx, 800, 600, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, rt), D3D_OK);
    ASSERT_EQ(Dx->D3DDevice()->ColorFill(Mgr->GetSurface(rt)->Surface.Get(), nullptr, 0xFF123456), D3D_OK);
    auto big = CreateBitmapFromSurface(*Dx, rt, 400, 300);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->Width(), 800);
    EXPECT_EQ(big->Height(), 600);
    EXPECT_EQ(BitmapPixel(*big, 799, 599), 0xFF123456u);
    // the back buffer with what was drawn on it
    Frame([&] { RenderFilledRect(*Dx, TKWDXRect(10, 20, 30, 40), RED); });
    // Asks for 1 x 1 to show that the size is ignored for the back buffer too, which is 64 wide
    // here.
    auto shot = CreateBitmapFromSurface(*Dx, Dx->BackBuffer(), 1, 1);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->Width(), 64);
    EXPECT_EQ(BitmapPixel(*shot, 10, 20), RED);
    // The right and bottom edges are exclusive: a rectangle from 10 to 30 covers pixels 10 to 29,
    // so (29, 39) is its last pixel and (30, 40) is background.
    EXPECT_EQ(BitmapPixel(*shot, 29, 39), RED);
    EXPECT_EQ(BitmapPixel(*shot, 30, 40), 0xFF000000u);

    // a plain surface from a bitmap, stretched back at twice its size
    auto quarters = MakeBitmap(16, 16, [](int32_t x, int32_t y) { return x < 8 ? (y < 8 ? RED : BLUE) : (y < 8 ? WHITE : 0xFF00FF00u); });
    const int32_t s = CreateSurfaceFromBitmap(*Dx, *quarters);
    ASSERT_GE(s, 0);
    EXPECT_EQ(Mgr->GetSurface(s)->Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(Mgr->GetSurface(s)->Pool, D3DPOOL_DEFAULT);
    // With point sampling, source pixel 7 covers exactly 14 and 15 and source pixel 8 covers 16
    // and 17, so the pixels on either side of the seam can be compared exactly.
    KWVideoFeatures().StrechRectFilter = D3DTEXF_POINT;
    auto twice = CreateBitmapFromSurface(*Dx, s, 32, 32);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->Width(), 32);
    EXPECT_EQ(BitmapPixel(*twice, 15, 15), RED);
    EXPECT_EQ(BitmapPixel(*twice, 15, 16), BLUE);
    EXPECT_EQ(BitmapPixel(*twice, 16, 15), WHITE);
    EXPECT_EQ(BitmapPixel(*twice, 31, 31), 0xFF00FF00u);
    const size_t surfaces = Mgr->SurfaceCount();
    EXPECT_FALSE(CreateBitmapFromSurface(*Dx, s, 0, 32));
    EXPECT_EQ(Mgr->SurfaceCount(), surfaces);  // the temporary target went

    // a texture's level 0; bad identifiers and no surface give nothing
    int32_t tex = -1;
    ASSERT_EQ(Mgr->CreateTexture(Dx, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, tex), D3D_OK);
    FillTextureEx(*Dx, tex, BLUE);
    // The texture is a 32-bit render target, so it comes back as 8 x 8 although 4 x 4 is asked
    // for; otherwise pixel (7, 7) would not exist.
    auto fromTexture = CreateBitmapFromTexture(*Dx, tex, 4, 4);
    ASSERT_TRUE(fromTexture);
    EXPECT_EQ(BitmapPixel(*fromTexture, 7, 7), BLUE);
    EXPECT_FALSE(CreateBitmapFromSurface(*Dx, nullptr, 8, 8));
    EXPECT_FALSE(CreateBitmapFromSurface(*Dx, 999, 8, 8));
    EXPECT_FALSE(CreateBitmapFromTexture(*Dx, -1, 8, 8));
}

TEST_F(Transfer, FrameImagesGoOnSurfacesWithTheirRotation) {
    IKWImagePtr rgb = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, 6, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            // Red encodes x and green encodes y, so a shifted, turned or mirrored copy shows up.
            // The largest values, 5 * 40 = 200 and 3 * 60 = 180, fit in a byte.
            const uint32_t v = 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 60) << 8 | 7;
            memcpy(rgb->GetPixelPtr(x, y), &v, 4);
        }
    rgb->SetRotationType(TKWRotationType::rt90);
    const int32_t s = CreateSurfaceFromKWImage(*Dx, rgb);
    ASSERT_GE(s, 0);
    EXPECT_EQ(Mgr->GetSurface(s)->Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(Mgr->GetSurface(s)->ImageData.RotationType, TKWRotationType::rt90);
    KWVideoFeatures().StrechRectFilter = D3DTEXF_POINT;
    auto back = CreateBitmapFromKWImage(*Dx, rgb, 6, 4);
    ASSERT_TRUE(back);
    // The image is marked rt90, yet each pixel is expected at its own place: rotation is kept
    // beside the surface and not applied to the rows.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(BitmapPixel(*back, x, y), 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 60) << 8 | 7);

    // a planar picture is converted by the device: limited-range white and black
    IKWImagePtr yuv = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUV420Block, 8, 8);
    AVFrame* f = yuv->GetAVFrame();
    // Limited-range luma puts white at 235 and black at 16, and chroma 128 is neutral. In 4:2:0
    // the chroma planes of an 8 x 8 picture are 4 x 4.
    for (int32_t y = 0; y < 8; ++y) memset(f->data[0] + y * f->linesize[0], y < 4 ? 235 : 16, 8);
    for (int p = 1; p < 3; ++p)
        for (int32_t y = 0; y < 4; ++y) memset(f->data[p] + y * f->linesize[p], 128, 4);
    auto converted = CreateBitmapFromKWImage(*Dx, yuv, 8, 8);
    ASSERT_TRUE(converted);
    // Rows 1 and 6 keep clear of the edge between rows 3 and 4, and the bounds leave a few steps
    // for rounding in the device's conversion.
    EXPECT_GE(BitmapPixel(*converted, 3, 1) & 0xFF, 0xFCu);
    EXPECT_LE(BitmapPixel(*converted, 3, 6) & 0xFF, 0x03u);

    const size_t surfaces = Mgr->SurfaceCount();
    EXPECT_EQ(CreateSurfaceFromKWImage(*Dx, nullptr), -1);
    EXPECT_EQ(CreateSurfaceFromKWImage(*Dx, CreateKWImage()), -1);
    EXPECT_EQ(CreateSurfaceFromKWImage(*Dx, CreateKWImageBySizeInPixels(TKWPixelFormat::pfUYVY, 4, 4)), -1);
    EXPECT_FALSE(CreateBitmapFromKWImage(*Dx, CreateKWImage(), 4, 4));
    // The refusals happen before a surface is created, so the count has not moved.
    EXPECT_EQ(Mgr->SurfaceCount(), surfaces);
}

TEST_F(Transfer, FillsSetEveryPixelOfThirtyTwoBitSurfacesOnly) {
    IDirect3DDevice9* dev = Dx->D3DDevice();
    auto surface = [&](uint32_t w, uint32_t h, D3DFORMAT f) {
        ComPtr<IDirect3DSurface9> s;
        EXPECT_EQ(dev->CreateOffscreenPlainSurface(w, h, f, D3DPOOL_SYSTEMMEM, s.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
        return s;
    };
    // Reads four bytes at the given pixel whatever the format; on the R5G6B5 surface below that is
    // two pixels at once.
    auto first = [](IDirect3DSurface9* s, uint32_t x, uint32_t y) {
        D3DLOCKED_RECT lr;
        s->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        uint32_t v;
        memcpy(&v, static_cast<uint8_t*>(lr.pBits) + y * uint32_t(lr.Pitch) + x * 4, 4);
        s->UnlockRect();
        return v;
    };
    auto s = surface(5, 3, D3DFMT_A8R8G8B8);
    FillSurface(*Dx, s.Get(), 0x80112233);
    EXPECT_EQ(first(s.Get(), 0, 0), 0x80112233u);
    EXPECT_EQ(first(s.Get(), 4, 2), 0x80112233u);
    auto thin = surface(1, 8, D3DFMT_A8R8G8B8);
    FillSurface(*Dx, thin.Get(), 0x80112233);
    // Expects a new system-memory surface to read as zero, so anything else would mean that the
    // fill had written.
    EXPECT_EQ(first(thin.Get(), 0, 4), 0u);
    // 16-bit rows are half as long as a 32-bit fill: left alone rather than overrun
    auto narrow = surface(6, 2, D3DFMT_R5G6B5);
    FillSurface(*Dx, narrow.Get(), 0xFFFFFFFF);
    EXPECT_EQ(first(narrow.Get(), 0, 0), 0u);
    FillSurface(*Dx, nullptr, 0);

    const int32_t managed = MakeTexture(4, 4, std::vector<uint32_t>(16, 0));
    FillTexture(*Dx, managed, 0xFF445566);
    for (uint32_t v : Texels(managed, 0).Pixels) EXPECT_EQ(v, 0xFF445566u);
    // Nothing to compare for these identifiers: the calls only have to return.
    FillTexture(*Dx, 77, 0);
    FillTextureEx(*Dx, -1, 0);
}

}  // namespace
}  // namespace kw
