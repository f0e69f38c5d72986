/*
 * Drives the branding handler with small image and sound files that the tests build byte by byte
 * or encode on the spot, then compares names, bytes, sizes and single pixels with known values.
 * The usual path goes from a file in a temporary folder into a handler, from there to a saved
 * tree, and from the tree into a second handler that must agree with the first. Tests that replace
 * the data folder path, the key record or the panel colour set them before the handler reads them
 * and put a value back afterwards, because that state outlives a single test. The DDS cases have
 * their own fixture, as decoding them into bitmaps needs a running primary device.
 */
#include "sdk/visual/overlay/KWClientOEM.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clientcommon/media/KWImage.h"
#include "common/KWProcess.h"
#include "common/KWTestDebugLines.h"
#include "common/crypto/KWCrypto.h"
#include "common/crypto/KWEncryptedKWData.h"
#include "platform/Dialogs.h"
#include "sdk/visual/overlay/KWOverlayFuzzSeeds.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the whole content can be read as soon as this returns.
void WriteFile(const fs::path& APath, const std::vector<uint8_t>& ABytes) {
    fs::create_directories(APath.parent_path());
    std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(ABytes.data()), std::streamsize(ABytes.size()));
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFile(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Appends the low ABytes bytes of the value, lowest first: 54 in 4 bytes becomes 36 00 00 00 in
// hex. ABytes must not exceed 4, since a shift by 32 or more is undefined for a 32-bit value.
void PutLE(std::vector<uint8_t>& AOut, uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i) AOut.push_back(uint8_t(AValue >> (8 * i)));
}

// A 3 x 2 24-bit BMP file, rows bottom-up and padded to 4 bytes: top row red, green, blue; bottom
// row white, black, grey.
std::vector<uint8_t> SmallBmp() {
    std::vector<uint8_t> b{'B', 'M'};
    // Three pixels of 3 bytes make 9, padded to 12. Two rows after the 54 header bytes give a file
    // of 78 bytes.
    const uint32_t rowBytes = 12;
    PutLE(b, 54 + rowBytes * 2, 4);
    PutLE(b, 0, 4);
    PutLE(b, 54, 4);
    PutLE(b, 40, 4);
    PutLE(b, 3, 4);
    // A positive height means that the rows are stored bottom-up, so the bottom row is appended
    // first below.
    PutLE(b, 2, 4);
    PutLE(b, 1, 2);
    PutLE(b, 24, 2);
    PutLE(b, 0, 4);
    PutLE(b, rowBytes * 2, 4);
    PutLE(b, 2835, 4);
    PutLE(b, 2835, 4);
    PutLE(b, 0, 4);
    PutLE(b, 0, 4);
    const uint8_t bottom[] = {255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0};
    const uint8_t top[] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
    b.insert(b.end(), bottom, bottom + 12);
    b.insert(b.end(), top, top + 12);
    return b;
}

// A 2 x 2 icon of one 32-bit image: the top-left pixel half-transparent red.
std::vector<uint8_t> SmallIcon() {
    std::vector<uint8_t> b;
    PutLE(b, 0, 2);
    PutLE(b, 1, 2);
    PutLE(b, 1, 2);
    b.insert(b.end(), {2, 2, 0, 0});
    PutLE(b, 1, 2);
    PutLE(b, 32, 2);
    // The 40-byte header, four 4-byte pixels, and two rows of the one-bit mask, each padded to 4
    // bytes: 64 in all.
    const uint32_t imageSize = 40 + 16 + 8;
    PutLE(b, imageSize, 4);
    // The image starts after the 6-byte icon header and one 16-byte directory entry.
    PutLE(b, 22, 4);
    PutLE(b, 40, 4);
    PutLE(b, 2, 4);
    PutLE(b, 4, 4);  // colour rows and mask rows
    PutLE(b, 1, 2);
    PutLE(b, 32, 2);
    for (int i = 0; i < 6; ++i) PutLE(b, 0, 4);
    const uint8_t pixels[] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 128, 255, 255, 255, 255};  // bottom row first
    b.insert(b.end(), pixels, pixels + 16);
    PutLE(b, 0, 4);
    PutLE(b, 0, 4);
    return b;
}

// Gives each test an empty folder of its own and points the application data path into it, so that
// branding files of the machine are not picked up.
class OEMHandler : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and neighbouring tests out of each
        // other's files.
        FDir = fs::temp_directory_path() / ("kw-oem-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FDir);
        // The path is process-wide, so the old value is kept for TearDown.
        FPreviousDatas = ApplicationDatasPath();
        SetApplicationDatasPath((FDir / "app").string());
    }
    void TearDown() override {
        SetApplicationDatasPath(FPreviousDatas);
        fs::remove_all(FDir);
    }
    // A JPEG written by FFmpeg's encoder: the left half red, the right half blue.
    fs::path Jpeg(const std::string& AName, int32_t AWidth, int32_t AHeight) {
        IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, AWidth, AHeight);
        AVFrame* f = image->GetAVFrame();
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x) {
                // Four bytes a pixel in the order blue, green, red, alpha. The line size is used
                // for the step between rows because a frame's rows may be padded.
                uint8_t* p = f->data[0] + y * f->linesize[0] + x * 4;
                p[0] = x < AWidth / 2 ? 0 : 255;
                p[1] = 0;
                p[2] = x < AWidth / 2 ? 255 : 0;
                p[3] = 255;
            }
        const fs::path path = FDir / AName;
        image->SaveToBitmap(path.string());
        return path;
    }
    fs::path File(const std::string& AName, const std::vector<uint8_t>& ABytes) {
        WriteFile(FDir / AName, ABytes);
        return FDir / AName;
    }

    fs::path FDir;
    std::string FPreviousDatas;
};

TEST_F(OEMHandler, PicturesDecodeByTheirExtensionAndTheTreeRoundTrips) {
    // A nil tree gives an empty handler to fill by hand. With false, icons and DDS pictures get no
    // bitmap.
    TKWClientOEMHandler oem(IKWDataPtr(), false);
    oem.AddText("Title", "Wächter");
    oem.AddColor("Footer", 0x332211);
    oem.AddColor("Splitter", 0x010203);
    oem.AddPicture("CompanyHeader32", Jpeg("logo.jpg", 48, 24).string());
    oem.AddPicture("Trash", File("trash.bmp", SmallBmp()).string());
    oem.AddPicture("people", File("people.ico", SmallIcon()).string());
    // The extension comes from the file, not from the picture's name, so this one is a ".txt" in
    // spite of "Sound.wav".
    oem.AddPicture("Sound.wav", File("sound.txt", {'h', 'i'}).string());
    // A picture whose file is missing is still added, without bytes, while the missing sound below
    // is not added at all. Hence five pictures but one sound further down.
    oem.AddPicture("Missing", (FDir / "none.png").string());
    oem.AddSound("Alarm", File("alarm.wav", {'R', 'I', 'F', 'F'}).string());
    oem.AddSound("Nothing", (FDir / "none.wav").string());

    EXPECT_EQ(oem.GetImageStreamSize("CompanyHeader32"), (TSize{48, 24}));
    const HBITMAP jpeg = oem.GetImage("CompanyHeader32");
    ASSERT_NE(jpeg, 0u);
    // Row 12 is halfway down. Columns 4 and 40 lie well away from the colour edge at 24, and the
    // loose limits allow for JPEG loss.
    const uint8_t* row = BitmapScanLine(jpeg, 12);
    EXPECT_GT(row[4 * 4 + 2], 200);  // red on the left
    EXPECT_LT(row[4 * 4 + 0], 60);
    EXPECT_GT(row[40 * 4 + 0], 200);  // blue on the right
    EXPECT_LT(row[40 * 4 + 2], 60);

    // The logo goes into an image control as a copy of its own; the footer paints itself.
    TPanel footer;
    TImage logo;
    oem.SetBaseFooterAndLogo(footer, logo);
    EXPECT_EQ(footer.Color, clBtnFace);
    EXPECT_FALSE(footer.ParentBackground);
    ASSERT_NE(logo.Bitmap(), 0u);
    EXPECT_NE(logo.Bitmap(), jpeg);
    // The copy must match over the whole row of 48 pixels, 192 bytes.
    EXPECT_EQ(std::memcmp(BitmapScanLine(logo.Bitmap(), 12), row, 48 * 4), 0);
    oem.AssignImage(logo, "Sound.wav");  // bytes without a bitmap
    EXPECT_EQ(logo.Bitmap(), 0u);

    EXPECT_EQ(oem.GetImageStreamSize("Trash"), (TSize{3, 2}));
    const HBITMAP bmp = oem.GetImage("Trash");
    ASSERT_NE(bmp, 0u);
    EXPECT_EQ(BitmapScanLine(bmp, 0)[2], 255);  // top left red
    EXPECT_EQ(BitmapScanLine(bmp, 0)[4 + 1], 255);
    EXPECT_EQ(BitmapScanLine(bmp, 1)[8], 128);

    EXPECT_EQ(oem.GetImageStreamSize("people"), (TSize{2, 2}));
    EXPECT_EQ(oem.GetImage("people"), 0u);  // icons become bitmaps only when forced
    ASSERT_NE(oem.GetIcon("people"), 0u);
    EXPECT_EQ(BitmapScanLine(oem.GetIcon("people"), 0)[2], 255);
    // Red stays 255 beside an alpha of 128, so the colour is not premultiplied.
    EXPECT_EQ(BitmapScanLine(oem.GetIcon("people"), 0)[3], 128);

    ASSERT_NE(oem.GetImageStream("Sound.wav"), nullptr);  // kept, not decoded
    EXPECT_EQ(oem.GetImage("Sound.wav"), 0u);
    EXPECT_EQ(oem.GetImageStream("Missing"), nullptr);
    EXPECT_EQ(oem.SoundCount(), 1);

    const IKWDataPtr saved = oem.SaveToKWData();
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"Texts", "Colors", "Pictures", "Sounds"}));
    // Goes through the byte form, as a stored file would, and forces bitmaps so that the icon gets
    // one too.
    TKWClientOEMHandler back(CreateKWDataFromBytes(saved->SaveToBytes()), true);
    EXPECT_EQ(back.GetText("Title"), "Wächter");
    EXPECT_EQ(back.GetColor("Splitter"), 0x010203);
    EXPECT_EQ(back.PictureCount(), 5);
    EXPECT_EQ(back.GetPictureName(1), "Trash");
    EXPECT_EQ(back.GetImageStreamSize("CompanyHeader32"), (TSize{48, 24}));
    EXPECT_EQ(*back.GetImageStream("Trash"), SmallBmp());
    EXPECT_NE(back.GetImage("people"), 0u);  // forced
    EXPECT_EQ(*back.GetSoundStream("Alarm"), (std::vector<uint8_t>{'R', 'I', 'F', 'F'}));
    // Equal bytes although only this handler forces bitmaps: decoded bitmaps are not part of the
    // saved tree.
    EXPECT_EQ(back.SaveToKWData()->SaveToBytes(), saved->SaveToBytes());

    // A tree holds one item a name: the entry lookups answer (the first) is the one kept.
    TKWClientOEMHandler twice(IKWDataPtr(), false);
    twice.AddText("Same", "first");
    twice.AddText("Same", "second");
    twice.AddColor("Same", 1);
    twice.AddColor("Same", 2);
    TKWClientOEMHandler reread(CreateKWDataFromBytes(twice.SaveToKWData()->SaveToBytes()), false);
    EXPECT_EQ(reread.TextCount(), 1);
    EXPECT_EQ(reread.GetText("Same"), "first");
    EXPECT_EQ(reread.ColorCount(), 1);
    EXPECT_EQ(reread.GetColor("Same"), 1);

    // The fuzz target reads its input as a tree's byte form, so these bytes give it a valid start
    // with several picture kinds.
    testing::WriteOverlayFuzzSeed("KWClientOEM", "pictures_texts_colours_sounds", saved->SaveToBytes());
}

TEST_F(OEMHandler, ListsKeepTheirPlacesAndMissingNamesGiveNothing) {
    TKWClientOEMHandler oem(IKWDataPtr(), false);
    oem.AddText("A", "1");
    oem.AddText("B", "2");
    // No entry is called "Z", so the first place still belongs to "A" when the next call renames
    // it.
    oem.ChangeText("Z", "Y", "9");
    oem.ChangeText("A", "C", "3");
    EXPECT_EQ(oem.GetTextName(0), "C");
    EXPECT_EQ(oem.GetText("C"), "3");
    EXPECT_EQ(oem.GetText("A"), "");
    EXPECT_EQ(oem.GetTextName(7), "");
    // Valid here means free to use: a name already in the list is refused.
    EXPECT_FALSE(oem.TestTextNameValid("B"));
    EXPECT_EQ(oem.GetColor("none"), 0);
    EXPECT_EQ(oem.GetImageStreamSize("none"), (TSize{0, 0}));
    EXPECT_EQ(oem.GetImage("none"), 0u);
    // The picture list is still empty, so index 3 must be ignored without harm.
    oem.RemovePictureByIndex(3);

    oem.AddColor("Footer", 1);
    oem.AddColor("Splitter", 2);
    // Must be set before ClearColors, which reads it. "Splitter" then passes its 2 to
    // "OldSplitter" and takes 0x332925, as "Footer" does.
    KWPanelColorLight = 0x332925;
    oem.ClearColors();
    EXPECT_EQ(oem.GetColor("Footer"), 0x332925);
    EXPECT_EQ(oem.GetColor("Splitter"), 0x332925);
    EXPECT_EQ(oem.GetColor("OldSplitter"), 2);
    // "MainLightColor" was not in the list, and ClearColors must not create it.
    EXPECT_EQ(oem.TestColorNameValid("MainLightColor"), true);
    // The variable outlives the test, so later tests would otherwise see this colour.
    KWPanelColorLight = 0;

    // A picture that must keep its resolution refuses a file of another size, and takes one of its own.
    oem.AddPicture("Logo", Jpeg("a.jpg", 32, 32).string());
    oem.AddPicture("Other", Jpeg("b.jpg", 16, 16).string());
    oem.SetPictureResCheck("Logo", true);
    EXPECT_FALSE(oem.TestPictureNameValid("Logo"));
    TKWTestDebugLines lines;
    EXPECT_FALSE(oem.ChangePicture("Logo", Jpeg("c.jpg", 64, 32).string(), true));
    EXPECT_EQ(lines.Count("Replace denied! You must set the same resolution image. (32x32)"), 1);
    ASSERT_FALSE(MessageBoxRecords().empty());
    EXPECT_EQ(MessageBoxRecords().back().Request.Text, "Replace denied! You must set the same resolution image. (32x32)");
    // The low four bits select the buttons, so the icon flags do not affect this check.
    EXPECT_EQ(MessageBoxRecords().back().Request.Flags & 0xF, MB_OK);
    EXPECT_EQ(oem.GetImageStreamSize("Logo"), (TSize{32, 32}));
    // The same file is accepted once the check is off, and the picture keeps both its flag and its
    // place.
    EXPECT_TRUE(oem.ChangePicture("Logo", Jpeg("c.jpg", 64, 32).string(), false));
    EXPECT_EQ(oem.GetImageStreamSize("Logo"), (TSize{64, 32}));
    EXPECT_TRUE(oem.GetPictureResCheck("Logo"));
    EXPECT_EQ(oem.GetPictureName(0), "Logo");
    oem.ChangePictureName("Logo", "Brand");
    // The name is held twice, in the list entry and in the picture itself, and a rename has to
    // change both.
    EXPECT_EQ(oem.GetPicture("Brand")->Name(), "Brand");
    EXPECT_FALSE(oem.ChangePicture("Nothing", Jpeg("d.jpg", 8, 8).string(), true));

    oem.AddSound("S", File("s.wav", {1}).string());
    oem.ChangeSound("S", File("t.wav", {2, 3}).string());
    // The file does not exist, so the sound keeps the bytes 2, 3 from the change before.
    oem.ChangeSound("S", (FDir / "gone.wav").string());
    oem.ChangeSoundName("S", "T");
    EXPECT_EQ(*oem.GetSoundStream("T"), (std::vector<uint8_t>{2, 3}));

    // A tree without sounds leaves the sound list empty; items of other types are skipped.
    IKWDataPtr tree = CreateKWData();
    tree->WriteKWData("Texts")->WriteInteger("NotAText", 5);
    tree->WriteKWData("Colors")->WriteString("NotAColor", "red");
    tree->WriteKWData("Pictures")->AddInteger(3);
    oem.LoadFromKWData(tree);
    // The sum also shows that loading dropped the texts, colours, pictures and sound added above.
    EXPECT_EQ(oem.TextCount() + oem.ColorCount() + oem.PictureCount() + oem.SoundCount(), 0);
    // Looking for the absent list must not create it in the caller's tree.
    EXPECT_FALSE(tree->Exists("Sounds"));  // only read
    EXPECT_NE(oem.Logo(), 0u);
}

TEST_F(OEMHandler, TheLogoFileOfTheDataFolderReplacesTheStoredCompanyLogo) {
    TKWClientOEMHandler stored(IKWDataPtr(), false);
    // Adding from a file does not look at the data folder; the replacement happens when a tree is
    // loaded. The tree therefore holds the 3 x 2 BMP, and the 40 x 20 size below can only come
    // from the JPEG.
    stored.AddPicture("CompanyLogo", File("stored.bmp", SmallBmp()).string());
    const IKWDataPtr tree = stored.SaveToKWData();
    WriteFile(fs::path(DataPath()) / "Display" / "CompanyLogo.jpg", ReadFile(Jpeg("override.jpg", 40, 20)));
    TKWClientOEMHandler loaded(tree, false);
    EXPECT_EQ(loaded.GetImageStreamSize("CompanyLogo"), (TSize{40, 20}));
    // The extension has to change along with the bytes, since it decides how they are decoded.
    EXPECT_EQ(loaded.GetPicture("CompanyLogo")->Extension(), ".jpg");
    EXPECT_EQ(*loaded.GetImageStream("CompanyLogo"), ReadFile(FDir / "override.jpg"));
}

TEST_F(OEMHandler, TheSealedFileLoadsAndAnUndecryptableOneLeavesAnEmptyHandlerAndOneLine) {
    const TKWRSA rsa = TKWRSA::MakeKey(2048);
    const TKWCrypKey key{rsa.GetPublicKey(), rsa.GetPrivateKey()};
    // SetKWKeys replaces both records at once, so the 1024-bit one is passed through unchanged and
    // both are put back at the end.
    const TKWCrypKey previous1024 = KWRSAKey1024();
    const TKWCrypKey previous2048 = KWRSAKey2048();
    // Must happen before a handler opens the sealed file, as the constructor takes the 2048-bit
    // record in force at that moment.
    SetKWKeys(previous1024, key);

    TKWClientOEMHandler source(IKWDataPtr(), false);
    source.AddText("Company", "Seed Security");
    source.AddPicture("EPTZIcon", File("e.bmp", SmallBmp()).string());
    IKWDataPtr tree = source.SaveToKWData();
    const fs::path sealed = FDir / "ClientData.kwe";
    SaveToEncryptedFile(*tree, sealed.string(), key);
    const fs::path data = fs::path(DataPath()) / "ClientData.kwe";
    fs::create_directories(data.parent_path());
    fs::copy_file(sealed, data);

    {
        TKWTestDebugLines lines;
        TKWClientOEMHandler oem(sealed.string(), false);
        EXPECT_EQ(oem.GetText("Company"), "Seed Security");
        EXPECT_EQ(oem.GetImageStreamSize("EPTZIcon"), (TSize{3, 2}));
        EXPECT_EQ(lines.Lines().size(), 0u);
        // This handler is made on its first call and then lives until exit, so the file and the
        // key must be in place by now and nothing earlier in the process may have called it.
        EXPECT_EQ(KWClientOEMHandler().GetText("Company"), "Seed Security");  // the process-wide one
    }

    std::vector<uint8_t> damaged = ReadFile(sealed);
    // One flipped bit in the middle is enough for the whole file to be rejected.
    damaged[damaged.size() / 2] ^= 0x01;
    // The damaged file, one of only four bytes, and an empty one.
    const std::vector<std::vector<uint8_t>> bad = {damaged, {'E', 'K', 'W', 'D'}, {}};
    for (const auto& bytes : bad) {
        WriteFile(FDir / "bad.kwe", bytes);
        TKWTestDebugLines lines;
        TKWClientOEMHandler oem((FDir / "bad.kwe").string(), false);
        EXPECT_EQ(oem.TextCount() + oem.ColorCount() + oem.PictureCount() + oem.SoundCount(), 0);
        EXPECT_EQ(lines.Count("Cannot read the branding file"), 1);
        EXPECT_EQ(lines.Lines().size(), 1u);
        EXPECT_EQ(oem.GetImageStream("EPTZIcon"), nullptr);
    }
    {
        TKWTestDebugLines lines;
        TKWClientOEMHandler missing((FDir / "nothing.kwe").string(), false);
        // A file that does not exist is no failure: the handler stays empty without a debug line.
        EXPECT_EQ(lines.Lines().size(), 0u);
    }
    SetKWKeys(previous1024, previous2048);
}

// A DDS file: the 128-byte header, then the pixels. AFourCC 0: 32-bit B, G, R, A texels.
std::vector<uint8_t> Dds(uint32_t AWidth, uint32_t AHeight, uint32_t AFourCC, const std::vector<uint8_t>& APixels) {
    // The 4 magic bytes and a 124-byte header make up the 128. Height is written before width, as
    // the format has it.
    std::vector<uint8_t> b{'D', 'D', 'S', ' '};
    PutLE(b, 124, 4);
    PutLE(b, 0x1007, 4);  // caps, height, width, pixel format
    PutLE(b, AHeight, 4);
    PutLE(b, AWidth, 4);
    PutLE(b, uint32_t(APixels.size()), 4);
    PutLE(b, 0, 4);  // depth
    PutLE(b, 1, 4);  // mip levels
    for (int i = 0; i < 11; ++i) PutLE(b, 0, 4);
    PutLE(b, 32, 4);
    // Both branches write seven 4-byte fields, which with the size field before them fill the
    // 32-byte pixel format. A code such as 0x31545844 comes out low byte first as the letters
    // DXT1.
    if (AFourCC) {
        PutLE(b, 0x4, 4), PutLE(b, AFourCC, 4);
        for (int i = 0; i < 5; ++i) PutLE(b, 0, 4);
    } else {
        PutLE(b, 0x41, 4), PutLE(b, 0, 4), PutLE(b, 32, 4);
        PutLE(b, 0x00FF0000, 4), PutLE(b, 0x0000FF00, 4), PutLE(b, 0x000000FF, 4), PutLE(b, 0xFF000000, 4);
    }
    PutLE(b, 0x1000, 4);
    for (int i = 0; i < 4; ++i) PutLE(b, 0, 4);
    b.insert(b.end(), APixels.begin(), APixels.end());
    return b;
}

// DDS pictures become bitmaps through a texture of the primary device when bitmaps are forced.
class OEMDdsPictures : public testing::TDirectXTest {
protected:
    void SetUp() override {
        Monitors = {{"\\\\.\\DISPLAY1", 64, 64, true}};
        StartDirectX(nullptr);
        KWDirectXManager()->CreateDirectX(0, 0, false);
        // A fatal failure in SetUp keeps the test body from running, so no picture is decoded
        // without a device.
        ASSERT_TRUE(KWDirectXManager()->Primary());
    }
    // Builds the picture form directly, without a file. "CheckResOnReplace" is left out, and the
    // picture still loads.
    static IKWDataPtr PictureTree(const std::vector<uint8_t>& ABytes) {
        IKWDataPtr tree = CreateKWData();
        IKWDataPtr picture = tree->WriteKWData("Pictures")->AddKWData();
        picture->WriteString("Name", "Pattern");
        // Upper case on purpose: the extension has to be matched without regard to case.
        picture->WriteText("Extension", ".DDS");
        picture->WriteRawData("Data", ABytes);
        return tree;
    }
    // The bytes blue, green, red, alpha read as one little-endian number give 0xAARRGGBB, so
    // opaque red is 0xFFFF0000. The copy avoids reading the byte buffer through a pointer of
    // another type.
    static uint32_t Pixel(HBITMAP ABitmap, int32_t x, int32_t y) {
        uint32_t v;
        std::memcpy(&v, BitmapScanLine(ABitmap, y) + x * 4, 4);
        return v;
    }
};

TEST_F(OEMDdsPictures, PlainAndBlockCompressedPicturesDecodeWhenForcedAndGiveTheirSizeOtherwise) {
    // 3 x 2 texels: red, green, blue / white, black, half-grey
    const std::vector<uint8_t> plain = Dds(3, 2, 0, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255,  //
                                                     255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255});
    // one DXT1 block: colour 0 pure red, colour 1 pure blue (565); row 1 takes colour 1, the rest colour 0
    const std::vector<uint8_t> dxt1 = Dds(4, 4, 0x31545844, {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0x00, 0x00});

    TKWClientOEMHandler forced(PictureTree(plain), true);
    ASSERT_NE(forced.GetImage("Pattern"), 0u);
    EXPECT_EQ(forced.GetImageStreamSize("Pattern"), (TSize{3, 2}));
    const HBITMAP p = forced.GetImage("Pattern");
    const uint32_t expected[2][3] = {{0xFFFF0000, 0xFF00FF00, 0xFF0000FF}, {0xFFFFFFFF, 0xFF000000, 0xFF808080}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(Pixel(p, x, y), expected[y][x]) << x << "," << y;

    TKWClientOEMHandler block(PictureTree(dxt1), true);
    const HBITMAP d = block.GetImage("Pattern");
    ASSERT_NE(d, 0u);
    // Each row of the block has one index byte with two bits a texel. 0x55 is 01 four times, so
    // all of row 1 takes colour 1, blue; the zero bytes give the other rows colour 0, red.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Pixel(d, x, y), y == 1 ? 0xFF0000FFu : 0xFFFF0000u) << x << "," << y;

    // not forced: the header's size, no bitmap
    TKWClientOEMHandler sized(PictureTree(dxt1), false);
    EXPECT_EQ(sized.GetImage("Pattern"), 0u);
    EXPECT_EQ(sized.GetImageStreamSize("Pattern"), (TSize{4, 4}));

    // a truncated file keeps its bytes and has no bitmap
    std::vector<uint8_t> cut(dxt1.begin(), dxt1.begin() + 130);
    TKWClientOEMHandler damaged(PictureTree(cut), true);
    EXPECT_EQ(damaged.GetImage("Pattern"), 0u);
    ASSERT_NE(damaged.GetImageStream("Pattern"), nullptr);
    EXPECT_EQ(damaged.GetImageStream("Pattern")->size(), cut.size());
}

}  // namespace
}  // namespace kw
