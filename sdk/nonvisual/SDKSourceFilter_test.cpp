/*
 * Drives TVideoSourceFilter directly, taking the place of the media graph: tests ask for types,
 * queue images, fill samples and step through Pause, Run and Stop by hand. Filters come in two
 * kinds here, one handed a source of an open connection and one given host, port, login and camera
 * through its properties. Where a live camera is needed, a TSDKTestSite serves it on the local
 * machine. Passwords are sealed with a key file whose path is shared by the whole process, so
 * tests that seal text hold a TKeyFolder while they run. Many tests are tables of cases that build
 * a fresh input per case, so one case cannot colour the next.
 */
#include "sdk/nonvisual/SDKSourceFilter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/KWData.h"
#include "common/KWProcess.h"
#include "sdk/nonvisual/SDKProtectedText.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::dshow;
using namespace kw::sdk::testing;

// A temporary folder with the protection key of the tests; the previous key file comes back after.
class TKeyFolder {
public:
    // The pattern is a writable array because mkdtemp replaces the X characters in place and
    // creates the folder. The old key path is read before the new one is set, otherwise there
    // would be nothing to put back.
    TKeyFolder() {
        char pattern[] = "/tmp/kw-filter-XXXXXX";
        Path = ::mkdtemp(pattern);
        FPrevious = ProtectionKeyFile();
        SetProtectionKeyFile(Path + "/user.key");
    }
    // The path is restored before the folder goes, so the process is not left pointing at a
    // deleted key file. The error_code form of remove_all reports a failed removal without
    // throwing, which a destructor must not do. Tests declare this object first, so it outlives
    // the filters made after it.
    ~TKeyFolder() {
        SetProtectionKeyFile(FPrevious);
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    std::string Path;

private:
    std::string FPrevious;
};

// Views the format block in place, without a copy: the reference is good only while AType keeps
// that block, so read it before the type is filled again. The size check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
const VIDEOINFOHEADER& Info(const AM_MEDIA_TYPE& AType) {
    EXPECT_EQ(AType.Format.size(), 88u);
    return *reinterpret_cast<const VIDEOINFOHEADER*>(AType.Format.data());
}

using TProperties = TFilterProperties;

// Needs neither site nor settings: the type is built from the filter's default size alone. At two
// bytes per pixel, 640 x 480 gives 614400 bytes, expected both in the bitmap header and as the
// sample size. The frame time of 400000 is in 100 ns units, so 40 ms or 25 frames a second.
TEST(SDKSourceFilter, OwnFilterOffersYUY2At640x480AndItsCapabilities) {
    ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>();
    EXPECT_EQ(PropertiesOf(*filter.Get()).Port, 53540);
    AM_MEDIA_TYPE type;
    ASSERT_EQ(filter->GetMediaType(0, &type), S_OK);
    EXPECT_EQ(type.majortype, KW_GUID("{73646976-0000-0010-8000-00AA00389B71}"));
    EXPECT_EQ(type.subtype, KW_GUID("{32595559-0000-0010-8000-00AA00389B71}"));
    EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
    EXPECT_TRUE(type.bFixedSizeSamples);
    EXPECT_FALSE(type.bTemporalCompression);
    const VIDEOINFOHEADER& info = Info(type);
    EXPECT_EQ(info.AvgTimePerFrame, 400000);
    EXPECT_EQ(info.dwBitRate, 400000u);
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 640);
    EXPECT_EQ(info.bmiHeader.biHeight, 480);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 16);
    EXPECT_EQ(std::memcmp(&info.bmiHeader.biCompression, "YUY2", 4), 0);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 640u * 480 * 2);
    EXPECT_EQ(type.lSampleSize, 640u * 480 * 2);

    // Position 1 is past the single type, and the code expected has its top bit clear, so it
    // counts as success for an HRESULT. A caller that enumerates types must compare with S_OK
    // instead of testing for failure. A negative position is a real error.
    EXPECT_EQ(filter->GetMediaType(1, &type), 0x00040103);
    EXPECT_EQ(filter->GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_EQ(filter->GetMediaType(0, nullptr), E_POINTER);

    int32_t count = 0, size = 0;
    ASSERT_EQ(filter->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, 128);
    VIDEO_STREAM_CONFIG_CAPS caps;
    // An index past the end fails here, unlike the position in GetMediaType, which ends with a
    // success code.
    EXPECT_EQ(filter->GetStreamCaps(1, &type, &caps), E_FAIL);
    ASSERT_EQ(filter->GetStreamCaps(0, &type, &caps), S_OK);
    EXPECT_EQ(caps.guid, MEDIATYPE_Video);
    // All five sizes are the same, so the record leaves a graph no room to negotiate scaling or
    // cropping.
    for (const SIZE& s : {caps.InputSize, caps.MinCroppingSize, caps.MaxCroppingSize, caps.MinOutputSize,
                          caps.MaxOutputSize}) {
        EXPECT_EQ(s.cx, 640);
        EXPECT_EQ(s.cy, 480);
    }
    EXPECT_EQ(caps.CropGranularityX, 2);
    EXPECT_EQ(caps.CropAlignY, 2);
    EXPECT_EQ(caps.OutputGranularityX, 1);
    EXPECT_EQ(caps.ShrinkTapsY, 2);
    EXPECT_EQ(caps.StretchTapsX, 0);
    EXPECT_EQ(caps.MinFrameInterval, 400000);
    EXPECT_EQ(caps.MaxFrameInterval, 400000);
    EXPECT_EQ(caps.MinBitsPerSecond, 288000);
    EXPECT_EQ(caps.MaxBitsPerSecond, 26542080);

    GUID category{};
    // Starts at a value that neither call should give, so a call that leaves it alone shows up.
    DWORD returned = 99;
    ASSERT_EQ(filter->GetPinProperty(AMPROPSETID_Pin, 0, &category, sizeof(category), &returned), S_OK);
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
    // With room for only 8 of the 16 bytes of a GUID, the call still succeeds and reports 0 bytes.
    // A caller has to look at the returned count, not only at the result.
    ASSERT_EQ(filter->GetPinProperty(AMPROPSETID_Pin, 0, &category, 8, &returned), S_OK);
    EXPECT_EQ(returned, 0u);
    GUID page{};
    ASSERT_EQ(filter->GetPages(&page), S_OK);
    EXPECT_EQ(page, KW_GUID("{9CF4D0EB-2544-4376-8083-9199546F6E0D}"));
}

// Each case changes one aspect of the offered type and expects the same answer from CheckMediaType
// and SetFormat, so the two cannot drift apart. The subtype is also tried alone, with the header
// still saying 16 bits, to show that a mismatch in one place is enough for a refusal.
TEST(SDKSourceFilter, CheckMediaTypeTakesOnlyTheOfferedType) {
    ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>();
    AM_MEDIA_TYPE offered;
    ASSERT_EQ(filter->GetMediaType(0, &offered), S_OK);
    struct TCase {
        const char* Name;
        std::function<void(AM_MEDIA_TYPE&)> Change;
        HRESULT Expected;
    };
    auto header = [](AM_MEDIA_TYPE& t) -> BITMAPINFOHEADER& {
        return reinterpret_cast<VIDEOINFOHEADER*>(t.Format.data())->bmiHeader;
    };
    const TCase cases[] = {
        {"offered", [](auto&) {}, S_OK},
        {"RGB24", [&](auto& t) { t.subtype = MEDIASUBTYPE_RGB24; header(t).biBitCount = 24; }, E_INVALIDARG},
        {"RGB24 subtype alone", [](auto& t) { t.subtype = MEDIASUBTYPE_RGB24; }, E_INVALIDARG},
        {"other size", [&](auto& t) { header(t).biWidth = 320; }, E_INVALIDARG},
        {"short format", [](auto& t) { t.Format.resize(87); }, E_INVALIDARG},
        {"temporal compression", [](auto& t) { t.bTemporalCompression = true; }, E_INVALIDARG},
        {"variable samples", [](auto& t) { t.bFixedSizeSamples = false; }, E_INVALIDARG},
    };
    for (const TCase& c : cases) {
        // A fresh copy per case keeps the changes from adding up. As refused types are not taken
        // over, the filter goes on comparing with the same offered type throughout.
        AM_MEDIA_TYPE type = offered;
        c.Change(type);
        EXPECT_EQ(filter->CheckMediaType(&type), c.Expected) << c.Name;
        EXPECT_EQ(filter->SetFormat(&type), c.Expected) << c.Name;
    }
    EXPECT_EQ(filter->CheckMediaType(nullptr), E_POINTER);
}

// Makes an image whose bytes depend on seed, row and column, so that a shifted row or column in a
// copy is noticed. With seed 3, byte 5 of row 2 is 3 + 14 + 5 = 22; sums above 255 wrap, so 347
// becomes 91. Columns are counted in bytes of the scan line, not in pixels.
IKWImagePtr Image(TKWPixelFormat AFormat, int32_t AWidth, int32_t AHeight, uint8_t ASeed) {
    IKWImagePtr image = CreateKWImageBySizeInPixels(AFormat, AWidth, AHeight);
    for (int32_t y = 0; y < AHeight; ++y) {
        uint8_t* row = image->GetPtrOfPixelRow(y);
        for (int32_t x = 0; x < image->GetScanLineSize(); ++x) row[x] = uint8_t(ASeed + y * 7 + x);
    }
    return image;
}

TEST(SDKSourceFilter, QueueKeepsTheNewestWhilePausedAndIsBoundedWhileRunning) {
    TSDKTestSite site;
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    ComPtr<IVideoSourceManager> manager = Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); });
    ComPtr<IVideoSources> sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
    ComPtr<IVideoSource> source = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSource(0, v); });
    // The filter gets the application's own source, so Pause has no connection to make.
    ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>(source.Get());

    ASSERT_EQ(filter->Pause(), S_OK);
    std::vector<IKWImagePtr> images;
    for (uint8_t i = 0; i < 20; ++i) images.push_back(Image(TKWPixelFormat::pfYUYV, 16, 8, i));
    // While paused, each new image replaces the one waiting, so of images 0, 1 and 2 only the last
    // is left. The comparison is by pointer: the queue hands back the very image it was given.
    for (int i = 0; i < 3; ++i) filter->QueueImage(images[size_t(i)]);
    EXPECT_EQ(filter->QueuedImages(), 1u);
    EXPECT_EQ(filter->TakeImage(0).Get(), images[2].Get());
    // A wait of 0 ms returns at once, and an empty queue gives null, not an error.
    EXPECT_FALSE(filter->TakeImage(0));

    ASSERT_EQ(filter->Run(), S_OK);
    // Twenty images go into a queue of eight while running. The oldest twelve, 0 to 11, are
    // dropped, so the first one taken is images[20 - 8], number 12.
    for (const IKWImagePtr& image : images) filter->QueueImage(image);
    EXPECT_EQ(filter->QueuedImages(), TVideoSourceFilter::cMaxQueuedImages);
    EXPECT_EQ(filter->TakeImage(0).Get(), images[20 - TVideoSourceFilter::cMaxQueuedImages].Get());

    // Stop ends the subscription but keeps the application's source.
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(filter->VideoSource().Get(), source.Get());
    // Images still waiting are thrown away by Stop, so a later start cannot show old pictures.
    // Seven were left at this point.
    EXPECT_EQ(filter->QueuedImages(), 0u);
    connection->Disconnect();
}

// Checks each byte of the sample against the image or against black. The cases are an exact fit, a
// smaller image, a larger one, a single row, and a pixel format that is not copied.
TEST(SDKSourceFilter, SamplesHoldTheOfferedSizeWhateverTheImage) {
    ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>();
    ASSERT_EQ(SetPropertiesOf(*filter.Get(), {"", 53540, "", "", TGUID{}, "", 64, 32}), S_OK);
    // One frame is 128 bytes a row times 32 rows, 4096 bytes.
    const size_t rowBytes = 64 * 2, frameBytes = rowBytes * 32;
    struct TCase {
        TKWPixelFormat Format;
        int32_t Width, Height;
    };
    const TCase cases[] = {{TKWPixelFormat::pfYUYV, 64, 32},
                           {TKWPixelFormat::pfYUYV, 20, 10},
                           {TKWPixelFormat::pfYUYV, 100, 50},
                           {TKWPixelFormat::pfYUYV, 64, 1},
                           {TKWPixelFormat::pfRGB, 64, 32}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
        IKWImagePtr image = Image(c.Format, c.Width, c.Height, 3);
        // The buffer starts with a filler that is not a byte of black, so padding the filter
        // forgot to write fails the comparison.
        std::vector<uint8_t> buffer(frameBytes, 0xEE);
        TSampleTimes times;
        ASSERT_TRUE(filter->FillSample(*image.Get(), buffer.data(), buffer.size(), 0, times));
        const bool yuyv = c.Format == TKWPixelFormat::pfYUYV;
        for (int32_t y = 0; y < 32; ++y)
            for (size_t x = 0; x < rowBytes; ++x) {
                // Width is compared in bytes, two per pixel. The 20 x 10 image covers the first 40
                // bytes of the first 10 rows and the rest is black; the 100 x 50 one gives its top
                // left 64 x 32 pixels. An RGB image is never inside, so its whole sample is black.
                const bool inside = yuyv && y < c.Height && x < size_t(c.Width) * 2;
                // Black in YUY2 is not zero: the even bytes are luma at 0x10 and the odd ones are
                // chroma at the neutral 0x80. A buffer cleared to zero would show as green.
                const uint8_t expected = inside ? image->GetPtrOfPixelRow(y)[x] : (x % 2 == 0 ? 0x10 : 0x80);
                ASSERT_EQ(buffer[size_t(y) * rowBytes + x], expected) << "at " << x << ", " << y;
            }
    }
    // A buffer too small for one frame is not filled.
    std::vector<uint8_t> small(frameBytes - 1);
    TSampleTimes times;
    EXPECT_FALSE(filter->FillSample(*Image(TKWPixelFormat::pfYUYV, 64, 32, 0).Get(), small.data(), small.size(), 0, times));
}

TEST(SDKSourceFilter, SampleTimesFollowTheStreamTimeOnlyWhileRunning) {
    TSDKTestSite site;
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>();
    const TGUID camera = site.Description.Devices[0].Cameras[0].ID;
    // Run has to connect later on, so host, port, login and camera are real ones. The size of 16 x
    // 8 matches the image and makes a sample of 256 bytes.
    ASSERT_EQ(SetPropertiesOf(*filter.Get(), {"127.0.0.1", site.Site.Address(0).TCPPort, cLogin, cPassword, camera,
                                              "", 16, 8}),
              S_OK);
    IKWImagePtr image = Image(TKWPixelFormat::pfYUYV, 16, 8, 0);
    std::vector<uint8_t> buffer(16 * 8 * 2);
    TSampleTimes times;
    // Not running yet, so the stream time of 777 is ignored and the sample starts at 0. The stop
    // time lies 1000000 units after the start.
    ASSERT_TRUE(filter->FillSample(*image.Get(), buffer.data(), buffer.size(), 777, times));
    EXPECT_EQ(times.Start, 0);
    EXPECT_EQ(times.Stop, 1000000);
    EXPECT_EQ(times.MediaStart, 0);
    // Run is called on a stopped filter, without Pause before it, and must succeed.
    ASSERT_EQ(filter->Run(), S_OK);
    ASSERT_TRUE(filter->FillSample(*image.Get(), buffer.data(), buffer.size(), 777, times));
    EXPECT_EQ(times.Start, 777);
    EXPECT_EQ(times.Stop, 1000777);
    // The frame number is 1 because the sample filled before Run was counted too: the counter
    // follows filled samples, not the running state.
    EXPECT_EQ(times.MediaStart, 1);
    EXPECT_EQ(times.MediaStop, 1);
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_TRUE(filter->FillSample(*image.Get(), buffer.data(), buffer.size(), 777, times));
    // Stop set the counter back, so numbering begins at 0 again.
    EXPECT_EQ(times.MediaStart, 0);
    connection->Disconnect();
}

// A filter of its own connects when it starts and lets the connection go when it stops.
TEST(SDKSourceFilter, OwnFilterConnectsOnPauseAndFailsForAWrongLoginOrCamera) {
    TSDKTestSite site;
    const TGUID camera = site.Description.Devices[1].Cameras[0].ID;
    const LONG port = site.Site.Address(0).TCPPort;
    struct TCase {
        const char* Name;
        std::string Password;
        TGUID Camera;
        HRESULT Expected;
    };
    const TCase cases[] = {{"right", cPassword, camera, S_OK},
                           {"wrong password", "wrong", camera, E_FAIL},
                           {"unknown camera", cPassword, TGUID::NewGuid(), E_FAIL}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>();
        ASSERT_EQ(SetPropertiesOf(*filter.Get(), {"127.0.0.1", port, cLogin, c.Password, c.Camera, "", 640, 480}), S_OK);
        // Wrong settings show up only here: SetProperties takes any login and camera without
        // trying them, and Pause is the first to contact the site.
        ASSERT_EQ(filter->Pause(), c.Expected);
        if (c.Expected == S_OK) {
            ComPtr<IVideoSource> source = filter->VideoSource();
            ASSERT_TRUE(source);
            GUID id{};
            ASSERT_EQ(source->get_VideoSourceID(&id), S_OK);
            EXPECT_EQ(TGUID(id), camera);
        }
        // Stop must also succeed after a failed Pause, and in each case the filter ends without a
        // source. A filter given its source by the application keeps it instead.
        ASSERT_EQ(filter->Stop(), S_OK);
        EXPECT_FALSE(filter->VideoSource());
    }
}

TEST(SDKSourceFilter, PropertiesRoundTripWithTheirPasswordProtected) {
    TKeyFolder keys;
    // The texts hold UTF-8 characters of two and three bytes, so a conversion to or from BSTR that
    // handles only ASCII would break the round trip.
    const TProperties values{"cam\xC3\xA9ra.example", 4711, "op\xC3\xA9rator", "p\xC3\xA4ss w0rd!", TGUID::NewGuid(),
                             "Gate \xE2\x86\x92 north", 1280, 720};
    ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>();
    EXPECT_EQ(filter->IsDirty(), S_FALSE);
    ASSERT_EQ(SetPropertiesOf(*filter.Get(), values), S_OK);
    EXPECT_EQ(filter->IsDirty(), S_OK);
    TMemoryStream saved;
    ASSERT_EQ(filter->Save(&saved, true), S_OK);
    // The dirty flag went because Save was called with AClearDirty set.
    EXPECT_EQ(filter->IsDirty(), S_FALSE);
    EXPECT_EQ(filter->GetSizeMax(), 4192u);

    // The password is nowhere in the bytes, in either text form.
    const std::string bytes(saved.Bytes().begin(), saved.Bytes().end());
    EXPECT_EQ(bytes.find("w0rd"), std::string::npos);
    // The same four letters as UTF-16 with the low byte first: each is followed by a zero byte,
    // apart from the last. The length of 7 must be given, as a string built from the pointer alone
    // would end at the first zero and search for just "w".
    EXPECT_EQ(bytes.find(std::string("w\0000\000r\000d", 7)), std::string::npos);
    // The key file is the user's alone.
    struct stat st{};
    // The file exists by now because sealing the password in Save needed a key.
    ASSERT_EQ(::stat(ProtectionKeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ComPtr<TVideoSourceFilter> loaded = ComNew<TVideoSourceFilter>();
    // Writing left the position at the end of the stream, so it is rewound before each Load.
    saved.SetPosition(0);
    ASSERT_EQ(loaded->Load(&saved), S_OK);
    EXPECT_EQ(PropertiesOf(*loaded.Get()), values);
    EXPECT_EQ(loaded->IsDirty(), S_FALSE);
    AM_MEDIA_TYPE type;
    ASSERT_EQ(loaded->GetMediaType(0, &type), S_OK);
    // The loaded size has to reach the media type as well, not only the stored properties.
    EXPECT_EQ(Info(type).bmiHeader.biWidth, 1280);

    // Another user's key does not open the password; the rest still loads.
    SetProtectionKeyFile(keys.Path + "/other.key");
    ComPtr<TVideoSourceFilter> other = ComNew<TVideoSourceFilter>();
    saved.SetPosition(0);
    ASSERT_EQ(other->Load(&saved), S_OK);
    TProperties withoutPassword = values;
    withoutPassword.Password.clear();
    EXPECT_EQ(PropertiesOf(*other.Get()), withoutPassword);
}

TEST(SDKSourceFilter, LoadRefusesPlainPasswordsAndBrokenStreams) {
    ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>();
    IKWDataPtr tree = CreateKWData();
    tree->WriteText("HostName", "site.example");
    // A tree that carries its password as plain text still loads, but that entry is passed over
    // and the password stays empty.
    tree->WriteText("Password", "clear");
    TMemoryStream plain;
    tree->SaveToStream(plain);
    plain.SetPosition(0);
    ASSERT_EQ(filter->Load(&plain), S_OK);
    TProperties p = PropertiesOf(*filter.Get());
    EXPECT_EQ(p.Host, "site.example");
    EXPECT_EQ(p.Password, "");
    EXPECT_EQ(p.Port, 53540);  // missing keys keep their values
    EXPECT_EQ(p.Width, 640);

    // Seven bytes that form no property tree. Load must fail before it changes anything, so the
    // properties still equal those read after the first stream.
    TMemoryStream broken(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(filter->Load(&broken), E_FAIL);
    EXPECT_EQ(PropertiesOf(*filter.Get()), p);
    EXPECT_EQ(filter->Load(nullptr), E_POINTER);
    EXPECT_EQ(filter->Save(nullptr, true), E_POINTER);
}

TEST(SDKSourceFilter, SettingsFileGivesItsSectionButNoClearTextPassword) {
    TKeyFolder keys;
    const std::vector<uint8_t> protectedPassword = ProtectText("from file");
    std::string hex;
    // Two upper-case digits per byte, high half first, so 0xA7 becomes "A7". The comma keeps both
    // appends in the body of the loop.
    for (uint8_t b : protectedPassword) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
    const TGUID camera = TGUID::NewGuid();
    const std::string ini = keys.Path + "/Filters.ini";
    struct TCase {
        const char* Name;
        std::string PasswordLine;
        std::string Expected;
    };
    const TCase cases[] = {{"clear text", "Password=clear", ""}, {"protected", "ProtectedPassword=" + hex, "from file"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the filter reads it, and opening it again replaces the file of the previous case. The
        // first section belongs to another class, so its host must not appear. One key has blanks
        // around the equals sign, which must not end up in the value.
        std::ofstream(ini) << "[{00000000-0000-0000-0000-000000000001}]\nHostName=elsewhere\n"
                           << "[" << CLSID_VideoSourceFilter.ToString() << "]\nHostName = site.example\nTCPPort=5000\n"
                           << "UserName=op\n" << c.PasswordLine << "\nVideoSourceID=" << camera.ToString()
                           << "\nVideoSourceResolution.Width=320\n";
        ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>();
        filter->LoadSettingsFile(ini);
        // The section gives a width but no height, so the result is 320 by the default 480.
        EXPECT_EQ(PropertiesOf(*filter.Get()), (TProperties{"site.example", 5000, "op", c.Expected, camera, "", 320, 480}));
    }
}

// Settings saved for another host, without a password, loaded into a filter that has one: the
// old host's password must not go to the new host.
TEST(SDKSourceFilter, LoadingSettingsWithoutPasswordLeavesNone) {
    TKeyFolder keys;
    ComPtr<TVideoSourceFilter> open = ComNew<TVideoSourceFilter>();
    ASSERT_EQ(SetPropertiesOf(*open.Get(), {"public.example", 53540, "guest", "", TGUID::NewGuid(), "Lobby", 640, 480}), S_OK);
    TMemoryStream saved;
    ASSERT_EQ(open->Save(&saved, true), S_OK);

    ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>();
    ASSERT_EQ(SetPropertiesOf(*filter.Get(), {"private.example", 4000, "admin", "secret", TGUID::NewGuid(), "Vault", 320, 240}), S_OK);
    saved.SetPosition(0);
    ASSERT_EQ(filter->Load(&saved), S_OK);
    // Both sides are compared whole: host, port, user, camera, name and size are replaced, and
    // "secret" is gone instead of being kept because the tree had none.
    EXPECT_EQ(PropertiesOf(*filter.Get()), PropertiesOf(*open.Get()));
}

// The class objects of the filters: one class per section of the settings file, each filter
// reading its own section; the one default class without a file.
TEST(SDKSourceFilter, FilterClassesComeFromTheSettingsFile) {
    TKeyFolder keys;
    const std::string ini = keys.Path + "/Filters.ini";
    // The file has not been written yet, so this is the answer for a missing one.
    EXPECT_EQ(FilterClassIDs(ini), std::vector<GUID>{CLSID_VideoSourceFilter});
    const TGUID first = TGUID::NewGuid(), second = TGUID::NewGuid(), camera = TGUID::NewGuid();
    std::ofstream(ini) << "; cameras as capture devices\n[" << first.ToString() << "]\nHostName=site.example\nTCPPort=5000\n"
                       << "VideoSourceID=" << camera.ToString() << "\nVideoSourceDisplayName=Gate\n"
                       << "VideoSourceResolution.Width=320\nVideoSourceResolution.Height=240\n"
                       << "[not a class]\nHostName=elsewhere\n[" << second.ToString() << "]\nVideoSourceDisplayName=Yard\n";
    // The section whose name is not a CLSID is skipped and the leading comment line does no harm.
    // The order is that of the file.
    EXPECT_EQ(FilterClassIDs(ini), (std::vector<GUID>{first, second}));

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(GetFilterClassObject(ini, first, IClassFactory::IID, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())), S_OK);
    ComPtr<IVideoSourceFilter> made;
    ASSERT_EQ(factory->CreateInstance(nullptr, IVideoSourceFilter::IID, reinterpret_cast<void**>(made.ReleaseAndGetAddressOf())), S_OK);
    // The cast from the interface works because the factory returns the object itself. The raw
    // pointer holds no reference; made keeps the filter alive.
    auto* filter = dynamic_cast<TVideoSourceFilter*>(made.Get());
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->GetClassID(), first);
    EXPECT_EQ(filter->Name(), "Bralvino - Gate");
    EXPECT_EQ(PropertiesOf(*filter), (TProperties{"site.example", 5000, "", "", camera, "Gate", 320, 240}));
    IUnknown* outer = made.Get();
    // Pointed at itself so that it is not null beforehand: the check below then proves that a
    // refused CreateInstance clears the result.
    void* none = &none;
    EXPECT_EQ(factory->CreateInstance(outer, IUnknown::IID, &none), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(none, nullptr);

    void* object = nullptr;
    // The default class stands in only when a file names no class. This file names two others, so
    // asking for the default is refused.
    EXPECT_EQ(GetFilterClassObject(ini, CLSID_VideoSourceFilter, IClassFactory::IID, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // The module's own file is beside the library, which no test puts there: the default class.
    EXPECT_EQ(FilterSettingsFileName(), std::filesystem::path(ApplicationModuleFileName()).replace_filename("Filters.ini").string());
    ComPtr<IClassFactory> module;
    // Goes through the module's own class lookup instead of a given file, and the filter it makes
    // has the default port.
    ASSERT_EQ(CoGetClassObject(CLSID_VideoSourceFilter, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::IID,
                               reinterpret_cast<void**>(module.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IVideoSourceFilter> plain;
    ASSERT_EQ(module->CreateInstance(nullptr, IVideoSourceFilter::IID, reinterpret_cast<void**>(plain.ReleaseAndGetAddressOf())), S_OK);
    EXPECT_EQ(PropertiesOf(*plain.Get()).Port, 53540);
}

// Covers the protection on its own, without a filter. The text is sealed and opened once first, so
// the failures that follow come from the change made and not from a bad key.
TEST(SDKProtectedText, RefusesOpenKeyFilesAndChangedData) {
    TKeyFolder keys;
    std::vector<uint8_t> sealed = ProtectText("secret");
    EXPECT_EQ(UnprotectText(sealed), "secret");
    EXPECT_NE(ProtectText("secret"), sealed);  // a new nonce each time
    std::vector<uint8_t> changed = sealed;
    // One flipped bit in the last byte is enough: opening must throw, not return altered text.
    changed.back() ^= 1;
    EXPECT_THROW(UnprotectText(changed), EProtectedText);
    // Data far too short to hold a sealed text must raise the same exception.
    EXPECT_THROW(UnprotectText({'K', 'W'}), EProtectedText);
    // Mode 0640 lets the group read the key. The file's content is untouched, yet both opening and
    // sealing are refused, so no new text is sealed with a key that others can read.
    ASSERT_EQ(::chmod(ProtectionKeyFile().c_str(), 0640), 0);
    EXPECT_THROW(UnprotectText(sealed), EProtectedText);
    EXPECT_THROW(ProtectText("x"), EProtectedText);
}

}  // namespace
}  // namespace kw::sdk
