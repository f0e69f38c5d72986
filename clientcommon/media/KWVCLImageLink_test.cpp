/*
 * Checks the picture link through its interface: how collections get and keep their IDs, which
 * text a failed request raises, what a texture device receives, and that registering on one thread
 * leaves requests on another undisturbed. Each test makes its own link, so registrations do not
 * carry over from test to test. A collection backed by a map and a device that records its calls
 * stand at the two ends, so a picture can be followed from AddLink to the device without real
 * graphics.
 */
#include "clientcommon/media/KWVCLImageLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

using namespace kw;

namespace {

// Fills row by row through the row pointer, one byte per pixel, so nothing is assumed about
// padding between rows.
IKWImagePtr Gray(uint8_t AValue, int32_t AWidth = 3, int32_t AHeight = 2) {
    IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, AWidth, AHeight);
    for (int32_t y = 0; y < AHeight; ++y) std::memset(image->GetPtrOfPixelRow(y), AValue, size_t(AWidth));
    return image;
}

// Answers both kinds of request from one map. A name that is not in it gives nil, which the link
// has to turn into its own "not found" text.
class TTestCollection : public TInterfacedObject, public IKWVCLImageRequest {
    KW_INTERFACES(TInterfacedObject, IKWVCLImageRequest)
public:
    std::map<std::string, IKWImagePtr> Pictures;
    IKWImagePtr RequestImage(const std::string& AImageName) override { return Find(AImageName); }
    IKWImagePtr RequestBitmap(const std::string& AImageName) override { return Find(AImageName); }

private:
    IKWImagePtr Find(const std::string& AName) {
        auto it = Pictures.find(AName);
        return it == Pictures.end() ? nullptr : it->second;
    }
};

// The map holds interface pointers, so a test can keep a picture and compare it by identity with
// what the link answers.
IPtr<TTestCollection> Collection(std::map<std::string, IKWImagePtr> APictures) {
    auto collection = Create<TTestCollection>();
    collection->Pictures = std::move(APictures);
    return collection;
}

// Records what the link hands over; each path answers its configured handle.
class TTestDevice : public TInterfacedObject, public IKWVCLImageTextureDevice {
    KW_INTERFACES(TInterfacedObject, IKWVCLImageTextureDevice)
public:
    // Two different handles show which path made the texture: 7 from pixels, 9 from the picture.
    // Setting one to -1 makes that path fail.
    int32_t PixelsResult = 7, ImageResult = 9;
    int32_t Calls = 0;
    std::vector<uint8_t> FirstRow;
    int32_t Width = 0, Height = 0, Pool = 0, Format = 0;
    IKWImagePtr Image;

    int32_t CreateTextureFromPixels(const uint8_t* APixels, int32_t AWidth, int32_t AHeight, int32_t, int32_t ATargetPool,
                                    int32_t ATargetFormat) override {
        ++Calls;
        // The row is copied so that a test can read it after the call without relying on the
        // link's buffer. At four bytes a pixel a width of 5 gives 20 bytes.
        FirstRow.assign(APixels, APixels + 4 * AWidth);
        Width = AWidth, Height = AHeight, Pool = ATargetPool, Format = ATargetFormat;
        return PixelsResult;
    }
    int32_t CreateTextureFromImage(const IKWImagePtr& AImage, int32_t, int32_t) override {
        ++Calls;
        Image = AImage;
        return ImageResult;
    }
};

// Catches the link's own exception type only; another type passes through and fails the test. A
// call that raises nothing gives a text that matches none of the expected messages.
std::string Message(const std::function<void()>& ACall) {
    try {
        ACall();
    } catch (const EKWVCLImageLinkException& e) {
        return e.what();
    }
    return "(no exception)";
}

}  // namespace

TEST(KWVCLImageLink, BasicCollectionKeepsItsIDCustomOnesGetNewOnes) {
    auto link = Create<TKWVCLImageLink, IKWVCLImageLink>();
    EXPECT_EQ(link->BuiltInCollectionID(iltBasic), VCLImageLinkUnknowID);
    IKWImagePtr first = Gray(1), second = Gray(2);
    const TGUID basic = link->AddLink(Collection({{"Play", first}}), iltBasic);
    EXPECT_NE(basic, VCLImageLinkUnknowID);
    EXPECT_EQ(link->AddLink(Collection({{"Play", second}}), iltBasic), basic);
    EXPECT_EQ(link->RequestImage(basic, "Play"), second);  // the second collection replaced the first
    EXPECT_EQ(link->BuiltInCollectionID(iltBasic), basic);

    // Removal drops the pictures but not the basic ID: requests with it raise until the next basic
    // registration, which answers the same ID again.
    link->RemoveLink(basic);
    EXPECT_EQ(Message([&] { link->RequestImage(basic, "Play"); }), "TKWVCLImageLink.RequestImage(). Collection not found.");
    EXPECT_EQ(link->AddLink(Collection({{"Play", first}}), iltBasic), basic);
    EXPECT_EQ(link->RequestImage(basic, "Play"), first);

    // Two empty custom collections still get separate IDs, and registering them leaves the
    // built-in custom ID unset.
    const TGUID custom1 = link->AddLink(Collection({}), iltCustom), custom2 = link->AddLink(Collection({}), iltCustom);
    EXPECT_NE(custom1, custom2);
    EXPECT_NE(custom1, basic);
    EXPECT_EQ(link->BuiltInCollectionID(iltCustom), VCLImageLinkUnknowID);
    EXPECT_EQ(Message([&] { link->RequestImage(custom1, "Stop"); }), "TKWVCLImageLink.RequestImage(). Image Stop not found.");
    EXPECT_TRUE(GVCLImageLink());
}

TEST(KWVCLImageLink, TextureRequestsFailWithTheirTexts) {
    auto link = Create<TKWVCLImageLink, IKWVCLImageLink>();
    // "Empty" is registered with a picture made without a size, while "Pause" is not registered at
    // all; both must end in the "not found" text.
    const TGUID id = link->AddLink(Collection({{"Play", Gray(9)}, {"Empty", CreateKWImage()}}), iltBasic);
    auto device = Create<TTestDevice>();
    auto broken = Create<TTestDevice>();
    broken->PixelsResult = broken->ImageResult = -1;
    struct Case {
        TGUID collection;
        const char* name;
        IKWVCLImageTextureDevicePtr device;
        int32_t format;
        const char* error;
    } cases[] = {
        {TGUID::NewGuid(), "Play", device, KWD3DFmtA8R8G8B8, "TKWVCLImageLink.RequestTexture(). Collection not found."},
        {id, "Pause", device, KWD3DFmtA8R8G8B8, "TKWVCLImageLink.RequestTexture(). Image Pause not found."},
        {id, "Empty", device, KWD3DFmtA8R8G8B8, "TKWVCLImageLink.RequestTexture(). Image Empty not found."},
        {id, "Play", device, KWD3DFmtX8R8G8B8, "TKWVCLImageLink.RequestTexture(). Unsupported input format."},
        {id, "Play", broken, KWD3DFmtA8R8G8B8, "TKWVCLImageLink.RequestTexture(). Failed to create texture. Image: Play"},
        {id, "Play", nullptr, KWD3DFmtA8R8G8B8, "TKWVCLImageLink.RequestTexture(). Failed to create texture. Image: Play"},
    };
    // The first four cases must stop before the device is asked. A nil device raises the same text
    // as a device that fails.
    for (const Case& c : cases)
        EXPECT_EQ(Message([&] { link->RequestTexture(c.collection, c.name, c.device, KWD3DPoolManaged, c.format); }), c.error);
    EXPECT_EQ(device->Calls, 0);  // nothing reached the device
    EXPECT_EQ(broken->Calls, 2);  // both ways were tried
}

TEST(KWVCLImageLink, TexturesAreFilledWithBGRAPixelsOrMadeFromThePicture) {
    auto link = Create<TKWVCLImageLink, IKWVCLImageLink>();
    // Width and height differ from each other, so passing them on in the wrong order would show.
    IKWImagePtr picture = Gray(200, 5, 4);
    link->AddLink(Collection({{"Alarm", picture}}), iltBasic);
    auto device = Create<TTestDevice>();

    EXPECT_EQ(link->RequestTexture("Alarm", device, KWD3DPoolManaged, KWD3DFmtA8R8G8B8), 7);
    EXPECT_EQ(device->Width, 5);
    EXPECT_EQ(device->Height, 4);
    EXPECT_EQ(device->Pool, KWD3DPoolManaged);
    EXPECT_EQ(device->Format, KWD3DFmtA8R8G8B8);
    ASSERT_EQ(device->FirstRow.size(), 20u);
    for (int32_t x = 0; x < 5; ++x) {
        // Gray 200 as blue, green, red: the same level in each.
        EXPECT_EQ(device->FirstRow[4 * x], 200);
        EXPECT_EQ(device->FirstRow[4 * x + 1], 200);
        EXPECT_EQ(device->FirstRow[4 * x + 2], 200);
    }

    // When the pixels cannot be used the device makes the texture from the picture.
    device->PixelsResult = -1;
    // This overload names the collection by type instead of ID. The handle 9 proves the fallback
    // was taken, and the check after it that the device got the collection's own picture, not a
    // converted one.
    EXPECT_EQ(link->RequestTexture(iltBasic, "Alarm", device, KWD3DPoolManaged, KWD3DFmtA8R8G8B8), 9);
    EXPECT_EQ(device->Image, picture);
}

TEST(KWVCLImageLink, CollectionsComeAndGoWhileOthersArePictured) {
    auto link = Create<TKWVCLImageLink, IKWVCLImageLink>();
    IKWImagePtr picture = Gray(5);
    const TGUID basic = link->AddLink(Collection({{"Play", picture}}), iltBasic);
    std::atomic<bool> stop{false};
    // Each round adds and removes a custom collection, then replaces the basic one by another with
    // the same picture, so the reader must get the same answer whichever registration is current.
    std::thread registrar([&] {
        while (!stop) {
            link->RemoveLink(link->AddLink(Collection({}), iltCustom));
            link->AddLink(Collection({{"Play", picture}}), iltBasic);
        }
    });
    // The basic collection is replaced but not removed, so each request must find it. EXPECT
    // checks let a failing loop run on to the join; leaving the test early would destroy a
    // joinable thread, which ends the program.
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(link->RequestImage(basic, "Play"), picture);
        EXPECT_EQ(link->BuiltInCollectionID(iltBasic), basic);
    }
    // Must come before the join, because the registrar loops until it sees the flag.
    stop = true;
    registrar.join();
}
