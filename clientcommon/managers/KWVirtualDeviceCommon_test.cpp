/*
 * Checks the export writer against an independent reading of the file: ReadTree parses the bytes
 * by hand, and ReadFile uses it to split a file into its header and frames. The cases cover the
 * exact header bytes, the binding of queued events to the next frame, and the refusal of a path
 * that cannot be created or is already held. Event and Frame build the input trees, and the
 * fixture names the file and removes it after each test.
 */
#include "clientcommon/managers/KWVirtualDeviceCommon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/Classes.h"

using namespace kw;

namespace {

// A reader of the file written from the file format alone: an item is a type letter (0 ends the
// tree), a name length byte, the name, an i32 payload size and the payload; a nested tree ('@')
// holds a whole tree stream.
struct TItem {
    char Type = 0;
    std::string Name;
    std::vector<uint8_t> Payload;
    std::vector<TItem> Items;  // of a nested tree

    // Looks at direct children only. The first match wins, and the pointer stays valid only while
    // Items is unchanged.
    const TItem* Find(const std::string& AName) const {
        for (const TItem& item : Items)
            if (item.Name == AName) return &item;
        return nullptr;
    }
    // Copies the four bytes in the machine's own order; on a little-endian machine 0x80 0x02 0 0
    // reads as 640.
    int32_t AsInt() const {
        int32_t v;
        EXPECT_EQ(Payload.size(), 4u);
        std::memcpy(&v, Payload.data(), 4);
        return v;
    }
    std::string AsString() const { return std::string(Payload.begin(), Payload.end()); }
};

// Reads one tree from APos and leaves APos just past its closing 0, which lets ReadFile go
// straight on to the next tree. An integer item named "Width" takes 1 + 1 + 5 + 4 + 4 = 15 bytes.
// Running out of bytes raises an exception.
std::vector<TItem> ReadTree(const std::vector<uint8_t>& ABytes, size_t& APos) {
    std::vector<TItem> items;
    auto need = [&](size_t n) {
        // Each advance of APos is checked first, so it never passes the end and the unsigned
        // subtraction cannot wrap.
        if (ABytes.size() - APos < n) throw std::runtime_error("truncated tree");
    };
    for (;;) {
        need(1);
        char type = static_cast<char>(ABytes[APos++]);
        if (type == 0) return items;
        TItem item;
        item.Type = type;
        need(1);
        size_t nameLength = ABytes[APos++];
        need(nameLength);
        item.Name.assign(ABytes.begin() + APos, ABytes.begin() + APos + nameLength);
        APos += nameLength;
        need(4);
        int32_t size;
        std::memcpy(&size, ABytes.data() + APos, 4);
        APos += 4;
        // A negative size becomes a huge size_t here and is reported as truncated, so the copy
        // below only sees a size that fits.
        need(static_cast<size_t>(size));
        item.Payload.assign(ABytes.begin() + APos, ABytes.begin() + APos + size);
        if (type == '@') {
            // The nested tree is parsed inside its own payload with its own position, which must
            // end exactly at the payload's end; anything left over would mean the size and the
            // tree disagree.
            size_t inner = 0;
            item.Items = ReadTree(item.Payload, inner);
            EXPECT_EQ(inner, item.Payload.size());
        }
        APos += static_cast<size_t>(size);
        items.push_back(std::move(item));
    }
}

// The header and the frame trees of a file.
struct TFile {
    std::vector<uint8_t> Bytes;
    TItem Header;
    std::vector<TItem> Frames;
};

TFile ReadFile(const std::string& APath) {
    TFile file;
    std::ifstream in(APath, std::ios::binary);
    file.Bytes.assign(std::istreambuf_iterator<char>(in), {});
    // No length stands in front of a tree, so the position after the header is the only way to
    // find the first frame, and so on until the bytes run out.
    size_t pos = 0;
    file.Header.Items = ReadTree(file.Bytes, pos);
    while (pos < file.Bytes.size()) file.Frames.push_back(TItem{'@', "", {}, ReadTree(file.Bytes, pos)});
    return file;
}

IKWEventPtr Event(const std::string& AClassName, const TGUID& AEventID) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("EventID", AEventID);
    data->WriteString("DetectorClassName", AClassName);
    data->WriteUTCTime("EventTime", 1000);
    return CreateEvent(data);
}

IKWDataPtr Frame(const std::string& ACamera, int32_t ASize) {
    IKWDataPtr frame = CreateKWData();
    // A size of 0 is allowed and gives a frame without bytes, as the "Yard" frame below uses.
    std::vector<uint8_t> payload(static_cast<size_t>(ASize), 0x5A);
    frame->WriteRawData("Frame", payload);
    frame->WriteText("CameraName", ACamera);
    frame->WriteString("FrameType", "Image");
    frame->WriteBoolean("KeyFrame", true);
    return frame;
}

class ZKC3WriterTest : public ::testing::Test {
protected:
    // The process id keeps test processes that run side by side from locking each other out of one
    // file.
    std::string FPath = ::testing::TempDir() + "kwzkc3_" + std::to_string(::getpid()) + ".zkc3";
    void TearDown() override { std::remove(FPath.c_str()); }
};

TEST_F(ZKC3WriterTest, HeaderIsTheFixed52ByteTreeAndStaysAloneWithoutFrames) {
    // Each item is the type letter 0x49 ('I'), the name length, the name, the payload size 4 and
    // the value, low byte first: 0x80 0x02 is 2 * 256 + 128 = 640, 0xE0 0x01 is 256 + 224 = 480,
    // and 0x19 is 25. The items take 15, 16 and 20 bytes, and the closing 0 makes 52.
    const std::vector<uint8_t> expected = {
        0x49, 0x05, 'W', 'i', 'd', 't', 'h', 0x04, 0, 0, 0, 0x80, 0x02, 0, 0,
        0x49, 0x06, 'H', 'e', 'i', 'g', 'h', 't', 0x04, 0, 0, 0, 0xE0, 0x01, 0, 0,
        0x49, 0x0A, 'P', 'l', 'a', 'y', 'i', 'n', 'g', 'F', 'P', 'S', 0x04, 0, 0, 0, 0x19, 0, 0, 0,
        0x00};
    ASSERT_EQ(expected.size(), 52u);
    {
        // An existing longer file is replaced, not overwritten in place.
        std::ofstream(FPath, std::ios::binary) << std::string(500, 'x');
        // Leaving the block runs the destructor, so the comparison below sees the file after the
        // header was rewritten.
        TKWZKC3FileWriter writer(FPath, 640, 480, 25);
        writer.AddEvent(Event("AlarmDetectorTripwire", TGUID::NewGuid()));  // after the last frame: dropped
    }
    EXPECT_EQ(ReadFile(FPath).Bytes, expected);
}

TEST_F(ZKC3WriterTest, FramesCarryTheEventsQueuedBeforeThemInOrder) {
    const TGUID first = TGUID::NewGuid(), second = TGUID::NewGuid(), third = TGUID::NewGuid();
    {
        TKWZKC3FileWriter writer(FPath, 320, 240, 12);
        writer.AddEvent(Event("AlarmDetectorTripwire", first));
        writer.AddEvent(Event("AlarmDetectorTripwire", second));
        writer.AddFrame(Frame("Gate", 3000));
        writer.AddFrame(Frame("Gate", 10));  // no event since the previous frame
        writer.AddEvent(Event("AlarmDetectorMotion", third));
        writer.AddFrame(Frame("Yard", 0));
        writer.AddEvent(Event("AlarmDetectorMotion", TGUID::NewGuid()));  // never written
    }
    TFile file = ReadFile(FPath);
    EXPECT_EQ(file.Header.Find("Width")->AsInt(), 320);
    EXPECT_EQ(file.Header.Find("Height")->AsInt(), 240);
    EXPECT_EQ(file.Header.Find("PlayingFPS")->AsInt(), 12);
    ASSERT_EQ(file.Frames.size(), 3u);

    struct TExpected {
        std::string Camera;
        size_t FrameSize;
        std::vector<std::pair<std::string, TGUID>> Events;
    };
    const std::vector<TExpected> cases = {
        {"Gate", 3000, {{"AlarmDetectorTripwire", first}, {"AlarmDetectorTripwire", second}}},
        {"Gate", 10, {}},
        {"Yard", 0, {{"AlarmDetectorMotion", third}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Adds the frame's index to the message of a check that fails in this round.
        SCOPED_TRACE(i);
        const TItem& frame = file.Frames[i];
        ASSERT_NE(frame.Find("Frame"), nullptr);
        EXPECT_EQ(frame.Find("Frame")->Type, 'X');
        // The raw item: an empty options tree, then the frame's bytes.
        EXPECT_EQ(frame.Find("Frame")->Payload.size(), 1 + cases[i].FrameSize);
        EXPECT_EQ(frame.Find("FrameType")->AsString(), "Image");
        // "EventInfos" is the frame tree's last item.
        ASSERT_EQ(frame.Items.back().Name, "EventInfos");
        const TItem& infos = frame.Items.back();
        EXPECT_EQ(infos.Type, '@');
        // An ASSERT, since the loop below uses one index for both lists. For the second frame both
        // are empty and the loop does not run.
        ASSERT_EQ(infos.Items.size(), cases[i].Events.size());
        for (size_t e = 0; e < infos.Items.size(); ++e) {
            const TItem& entry = infos.Items[e];
            EXPECT_EQ(entry.Name, "");
            EXPECT_EQ(entry.Find("DetectorClass")->Type, 'S');
            EXPECT_EQ(entry.Find("DetectorClass")->AsString(), cases[i].Events[e].first);
            // The event's own tree: it loads back as the same event.
            const TItem* info = entry.Find("EventInfo");
            ASSERT_NE(info, nullptr);
            // The payload of a nested item is a whole tree stream, so it can be loaded without the
            // file around it.
            IKWDataPtr tree = CreateKWDataFromBytes(info->Payload);
            EXPECT_EQ(CreateEvent(tree)->GetEventID(), cases[i].Events[e].second);
        }
    }
}

TEST_F(ZKC3WriterTest, FileErrorsRaise) {
    // open creates the file itself but not a directory missing from its path.
    EXPECT_THROW(TKWZKC3FileWriter(::testing::TempDir() + "no-such-dir/x.zkc3", 1, 1, 1), EFCreateError);
    // The file is held for writing: a second writer is refused and the first one's file is intact.
    TKWZKC3FileWriter writer(FPath, 640, 480, 25);
    writer.AddFrame(Frame("Gate", 5));
    // flock ties the lock to the open file description, not to the process, so a second open in
    // this same process is refused too.
    EXPECT_THROW(TKWZKC3FileWriter(FPath, 1, 1, 1), EFCreateError);
    // Reading works while the writer is alive because flock is advisory and the reader asks for no
    // lock.
    EXPECT_EQ(ReadFile(FPath).Frames.size(), 1u);
}

}  // namespace
