/*
 * Checks the picture object's getters, the virtual coordinate conversion, the face tracker
 * metadata and the writing of BMP files. Inputs are built in memory, and the expected values are
 * mostly written out as plain numbers, so a change in published values or in rounding shows up
 * here. Output variables often start with a value that the call could not give, which separates a
 * written result from an untouched one. The bitmap test uses libavcodec as an independent reader
 * of the file.
 */
#include "sdk/nonvisual/SDKImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/ComTestSupport.h"
#include "platform/WinBitmap.h"
#include "sdk/nonvisual/SDKVideoFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kw::sdk {
namespace {

TEST(SDKVirtualCoordinateUtils, ConvertsVirtualUnitsToPixelsRoundingHalfUpTruncatingTowardZero) {
    ComPtr<TVirtualCoordinateUtils> utils = ComNew<TVirtualCoordinateUtils>();
    const struct {
        LONG Virtual, Width, Pixel;
    } cases[] = {{16384, 1920, 1920}, {8192, 1921, 961}, {0, 1920, 0}, {-8192, 1920, -959}, {4096, 640, 160}};
    for (const auto& c : cases) {
        LONG pixel = 12345;
        EXPECT_EQ(utils->ConvertVirtualToPixel(c.Virtual, c.Width, &pixel), S_OK);
        EXPECT_EQ(pixel, c.Pixel) << c.Virtual << " of " << c.Width;
    }
}

TEST(SDKImage, GeometryPointersAndTheRowRange) {
    IKWImagePtr gray = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, 640, 480);
    ComPtr<TImage> image = ComNew<TImage>(gray);
    LONG size = 0, scanLine = 0;
    ASSERT_EQ(image->get_Size(&size), S_OK);
    ASSERT_EQ(image->get_ScanLineSize(&scanLine), S_OK);
    // Gray takes one byte a pixel and this width needs no padding, so a row is as long as the
    // picture is wide.
    EXPECT_EQ(scanLine, 640);
    EXPECT_EQ(size, 307200);
    BYTE *ptr = nullptr, *row = nullptr;
    ASSERT_EQ(image->get_Ptr(&ptr), S_OK);
    EXPECT_EQ(ptr, gray->GetPtr());
    ASSERT_EQ(image->get_ScanLine(479, &row), S_OK);
    // The last valid row begins 479 full rows after the start of the picture.
    EXPECT_EQ(row, ptr + 479 * scanLine);
    for (LONG bad : {-1, 480}) {
        // Starting from a valid pointer shows that the failing getter clears its output instead of
        // leaving the old value.
        row = ptr;
        EXPECT_NE(image->get_ScanLine(bad, &row), S_OK) << bad;
        EXPECT_EQ(row, nullptr);
    }
    EXPECT_EQ(image->GetKWImage(), gray);

    // An object over no image fails its getters.
    ComPtr<TImage> empty = ComNew<TImage>(nullptr);
    LONG value = 7;
    EXPECT_NE(empty->get_Width(&value), S_OK);
    EXPECT_NE(empty->get_Ptr(&ptr), S_OK);
    EXPECT_FALSE(empty->GetKWImage());
}

TEST(SDKImage, PixelFormatsBothWays) {
    const struct {
        TKWPixelFormat Pipeline;
        LONG Com;
    } published[] = {{TKWPixelFormat::pfGray, 0}, {TKWPixelFormat::pfRGB, 1}, {TKWPixelFormat::pfYUV, 2},
                     {TKWPixelFormat::pfYUYV, 3}, {TKWPixelFormat::pfUYVY, 4}};
    // The literal numbers 0 to 4 are the values that callers see, so renumbering the enum would
    // fail here even though both conversions still agreed with each other.
    for (const auto& p : published) {
        // -2 is neither a published format nor the -1 for an unpublished one, so it cannot pass
        // for an answer.
        LONG format = -2;
        ComPtr<TImage> image = ComNew<TImage>(CreateKWImageBySizeInPixels(p.Pipeline, 16, 8));
        EXPECT_EQ(image->get_PixelFormat(&format), S_OK);
        EXPECT_EQ(format, p.Com);
        EXPECT_EQ(KWPixelFormatOf(p.Com), p.Pipeline);
    }
    for (TKWPixelFormat other : {TKWPixelFormat::pfDXVA, TKWPixelFormat::pfYUV420Block, TKWPixelFormat::pfRGB16}) {
        LONG format = -2, width = 0;
        ComPtr<TImage> image = ComNew<TImage>(CreateKWImageBySizeInPixels(other, 16, 8));
        // An unpublished format is a successful answer of -1, not a failure.
        EXPECT_EQ(image->get_PixelFormat(&format), S_OK);
        EXPECT_EQ(format, -1) << static_cast<int>(other);
        EXPECT_EQ(image->get_Width(&width), S_OK);  // the geometry is still answered
        EXPECT_EQ(width, 16);
    }
    for (LONG outside : {-1, 5, 99}) EXPECT_EQ(KWPixelFormatOf(outside), TKWPixelFormat::pfNone);
    // A gray picture as the decoders label it (one byte a pixel, marked as a mask) is gray.
    LONG format = -2;
    EXPECT_EQ(ComNew<TImage>(CreateKWImageBySizeInPixels(TKWPixelFormat::pfBool, 16, 8))->get_PixelFormat(&format), S_OK);
    EXPECT_EQ(format, 0);
}

// Builds the tree the metadata object reads: faces are unnamed children under Data,
// FaceTrackerInfo, Faces. The first face has its values filled in, the second has a gender alone,
// which tests the defaults.
IKWDataPtr FaceTrackerData() {
    IKWDataPtr data = CreateKWData();
    data->WriteString("Class", "AlarmDetectorFaceTracker");
    IKWDataPtr faces = data->WriteKWData("Data")->WriteKWData("FaceTrackerInfo")->WriteKWData("Faces");
    IKWDataPtr face = faces->AddKWData();
    face->WriteBoolean("Tracked", true);
    face->WriteInteger("TrackID", 42);
    face->WriteInteger("Age", 31);
    face->WriteString("Gender", "IFT_GENDER_FEMALE");
    face->WriteBoolean("IsFrontal", true);
    // One more than 32 bits can hold, plus 5: the record's field keeps the low 32 bits, so 5 is
    // read back.
    face->WriteInt64("TotalTime", (int64_t{1} << 32) + 5);
    face->WriteInt64("FrontalTime", 1500);
    face->WriteInteger("LeftViewTime", 7);
    face->WriteInteger("RightViewTime", 8);
    face->WriteInteger("RotationDeg", -15);
    IKWDataPtr corners = face->WriteKWData("Face");
    const char* names[] = {"X1", "Y1", "X2", "Y2", "X3", "Y3", "X4", "Y4"};
    // The values rise in the order of the names: X1 is 100, Y1 is 200, and so on up to Y4 with
    // 800.
    for (int i = 0; i < 8; ++i) corners->WriteInteger(names[i], 100 * (i + 1));
    faces->AddKWData()->WriteString("Gender", "IFT_GENDER_UNIDENTIFIED");
    return data;
}

TEST(SDKMetaDataFaceTracker, FacesAndTheirIndexRules) {
    const TGUID id = TGUID::NewGuid();
    ComPtr<TMetaDataFaceTracker> meta = ComNew<TMetaDataFaceTracker>(id, FaceTrackerData());
    LONG count = 0;
    ASSERT_EQ(meta->get_FaceCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    MetaDataFaceTrackerFace face{};
    ASSERT_EQ(meta->get_Faces(0, &face), S_OK);
    EXPECT_EQ(face.Tracked, 1);
    EXPECT_EQ(face.TrackID, 42);
    EXPECT_EQ(face.Age, 31);
    EXPECT_EQ(face.Gender, FaceTrackerGenderEnum::ftgFemale);
    EXPECT_EQ(face.IsFrontal, 1);
    EXPECT_EQ(face.TotalTimeInMS, 5);  // the low 32 bits
    EXPECT_EQ(face.FrontalTimeInMS, 1500);
    EXPECT_EQ(face.LeftViewTimeInMS, 7);
    EXPECT_EQ(face.RightViewTimeInMS, 8);
    EXPECT_EQ(face.RotationDegree, -15);
    EXPECT_EQ(face.X1, 100);
    EXPECT_EQ(face.Y4, 800);
    // The record still holds the first face here, so the zeros checked below show that values
    // missing from the tree are overwritten and not left over.
    ASSERT_EQ(meta->get_Faces(1, &face), S_OK);
    EXPECT_EQ(face.Gender, FaceTrackerGenderEnum::ftgUnknown);
    EXPECT_EQ(face.Tracked, 0);
    EXPECT_EQ(face.X1, 0);

    // At FaceCount the record stays as passed; a negative index fails.
    MetaDataFaceTrackerFace untouched{};
    untouched.TrackID = 99;
    // Index 2 equals the count. It succeeds without writing anything, so a caller cannot tell from
    // the result alone that no face was read.
    EXPECT_EQ(meta->get_Faces(2, &untouched), S_OK);
    EXPECT_EQ(untouched.TrackID, 99);
    EXPECT_NE(meta->get_Faces(-1, &untouched), S_OK);
    EXPECT_EQ(untouched.TrackID, 99);

    MetaDataTypeEnum type = MetaDataTypeEnum::mdtUnknown;
    EXPECT_EQ(meta->get_MetaDataType(&type), S_OK);
    EXPECT_EQ(type, MetaDataTypeEnum::mdtFaceTracker);

    // A tracker without faces counts none and its tree stays as it came.
    IKWDataPtr bare = CreateKWData();
    bare->WriteString("Class", "AlaramDetectorFaceTracker");
    ComPtr<TMetaDataFaceTracker> none = ComNew<TMetaDataFaceTracker>(id, bare);
    ASSERT_EQ(none->get_FaceCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // Class is still the single entry: asking for the count did not create the missing Data
    // branch.
    EXPECT_EQ(bare->GetCount(), 1);
}

// A bitmap written to a BMP file, decoded by libavcodec's BMP decoder.
TEST(SDKBitmap, TheBMPFileDecodesToTheBitmapsPixels) {
    const HBITMAP bitmap = CreateDIBitmap32(5, 3);
    ASSERT_NE(bitmap, 0u);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            // Four bytes a pixel, in the order blue, green, red, unused. Blue grows with the
            // column (0 to 40) and green with the row (0 to 100), so a mirrored or upside-down
            // picture would not match.
            uint8_t* p = BitmapScanLine(bitmap, y) + x * 4;
            p[0] = uint8_t(10 * x), p[1] = uint8_t(50 * y), p[2] = 200, p[3] = 0;
        }
    // Row 3 is the first one past the bitmap and gives null, not a pointer beyond its memory.
    EXPECT_EQ(BitmapScanLine(bitmap, 3), nullptr);
    const std::string path = (std::filesystem::temp_directory_path() / "sdk-bitmap-test.bmp").string();
    ASSERT_TRUE(SaveBitmapToFile(bitmap, path));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_BMP);
    ASSERT_TRUE(codec);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // The decoder may read a little past the end of its input, so libavcodec asks for padding
    // after the data. The added bytes are zero, and the packet's size leaves them out.
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = bytes.data();
    packet->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    ASSERT_EQ(avcodec_send_packet(context, packet), 0);
    ASSERT_EQ(avcodec_receive_frame(context, frame), 0);
    EXPECT_EQ(frame->width, 5);
    EXPECT_EQ(frame->height, 3);
    // Both formats store blue, green and red in the first three bytes. They differ in the meaning
    // of the fourth, which is not compared.
    ASSERT_TRUE(frame->format == AV_PIX_FMT_BGRA || frame->format == AV_PIX_FMT_BGR0) << frame->format;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Rows are stepped by linesize, since the decoder may make them longer than the 5 x 4
            // = 20 bytes of pixels.
            const uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
            EXPECT_EQ(p[0], 10 * x);
            EXPECT_EQ(p[1], 50 * y);  // top row first, as drawn
            EXPECT_EQ(p[2], 200);
        }
    av_frame_free(&frame);
    // The bytes belong to the vector, so the packet lets go of them before it is freed.
    packet->data = nullptr;
    packet->size = 0;
    av_packet_free(&packet);
    avcodec_free_context(&context);
    EXPECT_TRUE(DeleteObject(bitmap));
    // The handle is dead after the first call: a second delete reports failure, and a row lookup
    // gives null instead of a stale pointer.
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(BitmapScanLine(bitmap, 0), nullptr);
}

}  // namespace
}  // namespace kw::sdk
