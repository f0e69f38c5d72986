/*
 * Checks the byte layout of saved audio frames and frame lists, the errors that bad input raises,
 * and the limits at which saving or adding is refused. Streams are put together by hand with a
 * small byte builder, so the reader is tested against fixed bytes and not just against what the
 * writer produces. Two helpers turn a frame into bytes and bytes into a frame, and most tests are
 * tables of cases run through them. The list and time tests build their objects directly through
 * the factories.
 */
#include "clientcommon/audio/KWAudioFrame.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kw;

namespace {

// Needs more than 32 bits, so both halves of the 64-bit time field carry data and a time cut to 32
// bits would fail the comparisons.
constexpr TUTCTime kT0 = 13'400'000'000'123;

// Little-endian pieces of a hand-made stream.
struct TBytes {
    std::vector<uint8_t> B;
    TBytes& U8(uint8_t v) {
        B.push_back(v);
        return *this;
    }
    // Low byte first: 77 goes in as 4D 00. Each call works on the result of the one before it,
    // which fixes the order of the bytes.
    TBytes& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    TBytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    // The value is made unsigned before the shift, so that the upper half is taken from plain bits
    // whatever the sign.
    TBytes& I64(int64_t v) { return U32(uint32_t(uint64_t(v))).U32(uint32_t(uint64_t(v) >> 32)); }
    TBytes& Raw(const std::vector<uint8_t>& v) {
        B.insert(B.end(), v.begin(), v.end());
        return *this;
    }
};

std::vector<uint8_t> Saved(const IKWAudioFramePtr& AFrame) {
    TMemoryStream s;
    AFrame->SaveToStream(s);
    return s.Bytes();
}

IKWAudioFramePtr Read(const std::vector<uint8_t>& ABytes) {
    TMemoryStream s(ABytes);
    return CreateAudioFrameFromStream(s);
}

// The two blobs differ in length and content, so a reader that swaps the two length fields or the
// order of the blobs is caught.
const std::vector<uint8_t> kData{0x11, 0x22, 0x33};
const std::vector<uint8_t> kExtra{0x15, 0x88};

// Versions 1 and 2 carry no frame ID, so they must read back as ID 0; version 1 has no extra data
// either. All three hold the same time, format and data otherwise.
TEST(KWAudioFrameTest, EveryVersionReadsAndIsWrittenBackAsVersion3) {
    // Version 3 as written: time, ID, data length, codec, rate, bit rate, extra length, extra, data.
    const std::vector<uint8_t> v3 =
        TBytes().U8(3).I64(kT0).U16(77).U16(3).U8(acAAC).U16(16000).U32(32000).U16(2).Raw(kExtra).Raw(kData).B;
    struct {
        const char* Name;
        std::vector<uint8_t> In;
        TKWAudioFrameID ID;
        std::vector<uint8_t> Extra;
    } cases[] = {
        {"v1", TBytes().U8(1).U8(acAAC).U16(16000).U32(32000).I64(kT0).U16(3).Raw(kData).B, 0, {}},
        {"v2", TBytes().U8(2).U8(acAAC).U16(16000).U32(32000).U16(2).I64(kT0).U16(3).Raw(kExtra).Raw(kData).B, 0, kExtra},
        {"v3", v3, 77, kExtra},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IKWAudioFramePtr f = Read(c.In);
        EXPECT_EQ(f->GetFrameTime(), kT0);
        EXPECT_EQ(f->GetFrameID(), c.ID);
        EXPECT_TRUE(f->GetAudioFormat().IsEqual(TKWAudioFormat::Create(acAAC, 16000, 32000, c.Extra)));
        EXPECT_EQ(f->GetData(), kData);
        std::vector<uint8_t> out = Saved(f);
        // 22 is the fixed part of version 3: 1 version + 8 time + 2 ID + 2 data length + 1 codec +
        // 2 rate + 4 bit rate + 2 extra length. The v1 case thus gives 22 + 0 + 3 = 25 bytes.
        ASSERT_EQ(out.size(), 22 + c.Extra.size() + kData.size());
        EXPECT_EQ(out[0], 3);
        // Only the version 3 input can come back byte for byte; the older ones change their layout
        // when saved.
        if (c.ID == 77) {
            EXPECT_EQ(out, v3);
        }
    }
}

TEST(KWAudioFrameTest, BadStreamsRaiseTheirErrors) {
    // 25 bytes long. Cut to 10 it ends in the middle of the ID, after 1 version byte, 8 time bytes
    // and 1 ID byte; without its last byte it has a whole header but 2 of the 3 data bytes
    // promised.
    const auto v3 = TBytes().U8(3).I64(kT0).U16(1).U16(3).U8(acG711_PCMU).U16(8000).U32(64000).U16(0).Raw(kData).B;
    struct {
        const char* Name;
        std::vector<uint8_t> In;
        const char* Text;  // nullptr: a read error
    } cases[] = {
        {"version 0", {0, 1, 2, 3}, "Unsupported header version: 0"},
        {"version 4", TBytes().U8(4).Raw(std::vector<uint8_t>(40, 0)).B, "Unsupported header version: 4"},
        {"empty", {}, nullptr},
        {"header cut", std::vector<uint8_t>(v3.begin(), v3.begin() + 10), nullptr},
        {"data cut", std::vector<uint8_t>(v3.begin(), v3.end() - 1), nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Text) {
            try {
                Read(c.In);
                ADD_FAILURE() << "no error";
            } catch (const EKWAudioFrameStreamError& e) {
                EXPECT_STREQ(e.what(), c.Text);
            }
        } else {
            EXPECT_THROW(Read(c.In), EReadError);
        }
    }
}

TEST(KWAudioFrameTest, SaveRefusesWhatTheSixteenBitFieldsCannotHold) {
    const TKWAudioFormat mulaw{acG711_PCMU, 8000, 64000, {}};
    struct {
        const char* Name;
        int32_t Size, Rate;
        const char* Error;  // nullptr: saves
    } cases[] = {
        {"65535 bytes", 65535, 8000, nullptr},
        {"65536 bytes", 65536, 8000, "Data size is too large to save to stream: "},
        {"rate 65535", 10, 65535, nullptr},
        // Kept in 16 bits, 96000 Hz would come back as 30464 Hz.
        {"rate 96000", 10, 96000, "Sample rate cannot be saved to stream: 96000"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKWAudioFormat fmt = mulaw;
        fmt.SampleRate = c.Rate;
        std::vector<uint8_t> data(size_t(c.Size), 0x5A);
        IKWAudioFramePtr f = Create<TKWAudioFrame, IKWAudioFrame>(kT0, TKWAudioFrameID(3), fmt, data);
        // Values at the limit must survive a full round trip, not merely save without an error.
        if (!c.Error) {
            IKWAudioFramePtr back = Read(Saved(f));
            EXPECT_EQ(back->GetData(), data);
            EXPECT_EQ(back->GetAudioFormat().SampleRate, c.Rate);
            continue;
        }
        TMemoryStream s;
        try {
            f->SaveToStream(s);
            ADD_FAILURE() << "saved";
        } catch (const EKWAudioFrameStreamError& e) {
            EXPECT_STREQ(e.what(), c.Error);
        }
        // Holds only if the sizes are checked before the first byte is written.
        EXPECT_EQ(s.GetSize(), 0);  // nothing half-written
    }
}

TEST(KWAudioFrameTest, ListHoldsAtMost32768FramesAndTheyTravelInOrder) {
    const TKWAudioFormat fmt{acG711_PCMA, 8000, 64000, {}};
    auto frame = [&](int i) {
        uint8_t b = uint8_t(i);
        // IDs run from 1 to 65535 and skip 0, so frame 1000 has ID 1001. Its single data byte is
        // 1000 modulo 256 = 232, and times are 20 apart, which makes a frame out of order visible.
        return CreateAudioFrame(TKWAudioFrameID(i % 65535 + 1), fmt, &b, 1, kT0 + i * 20);
    };
    IKWAudioFrameListPtr list = Create<TKWAudioFrameList, IKWAudioFrameList>(frame(0));
    // The list starts with frame 0, so these 32767 calls bring it to 32768 and the next one must
    // be refused.
    for (int i = 1; i < 32768; ++i) ASSERT_TRUE(list->AddFrame(frame(i)));
    EXPECT_FALSE(list->AddFrame(frame(32768)));
    EXPECT_EQ(list->GetCount(), 32768);

    TMemoryStream s;
    list->SaveToStream(s);
    IKWMemPtr mem = list->SaveToKWMem();
    ASSERT_EQ(mem->GetSize(), s.GetSize());
    EXPECT_EQ(std::memcmp(mem->GetBytePtr(), s.Memory(), size_t(s.GetSize())), 0);
    // 32768 is stored as 00 80. It has to be read as unsigned, since a signed 16-bit count would
    // turn negative.
    EXPECT_EQ(s.Bytes()[0] | s.Bytes()[1] << 8, 32768);

    // Saving leaves the position behind the last byte; reading has to start at the count.
    s.SetPosition(0);
    IKWAudioFrameListPtr back = CreateAudioFrameListFromStream(s);
    ASSERT_EQ(back->GetCount(), 32768);
    EXPECT_EQ(back->GetFirstFrameTime(), kT0);
    EXPECT_EQ(back->GetLastFrameTime(), kT0 + 32767 * 20);
    EXPECT_EQ(back->GetFrame(1000)->GetData(), std::vector<uint8_t>{uint8_t(1000)});
    EXPECT_EQ(back->GetFrame(1000)->GetFrameID(), 1001);
    EXPECT_TRUE(back->GetAudioFormat().IsEqual(fmt));
    EXPECT_THROW(back->GetFrame(32768), EListError);
}

TEST(KWAudioFrameTest, ListCountsOutOfRangeAreRefused) {
    // Nothing follows the count, so the range check has to come before the first frame is read;
    // otherwise a read error would be raised instead.
    for (uint16_t count : {uint16_t(0), uint16_t(32769), uint16_t(65535)}) {
        TMemoryStream s(TBytes().U16(count).B);
        try {
            CreateAudioFrameListFromStream(s);
            ADD_FAILURE() << count;
        } catch (const EKWAudioFrameListStreamError& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid frame count: " + std::to_string(count));
        }
    }
    // A count of 2 with one frame behind it is a truncated stream.
    const auto one = TBytes().U8(3).I64(kT0).U16(1).U16(1).U8(acG711_PCMU).U16(8000).U32(64000).U16(0).U8(0x7F).B;
    TMemoryStream cut(TBytes().U16(2).Raw(one).B);
    EXPECT_THROW(CreateAudioFrameListFromStream(cut), EReadError);
}

TEST(KWAudioFrameTest, FrameTimeCanBeChangedThroughItsOwnInterface) {
    IKWAudioFramePtr f = CreateAudioFrame(5, TKWAudioFormat{acPCM_S16, 8000, 128000, {}}, nullptr, 0, kT0);
    // The time setter sits on an interface of its own, reached by a query on the frame; the change
    // must show through the original pointer.
    auto change = f.Query<IKWAudioFrameChangeTime>();
    ASSERT_TRUE(change);
    change->SetFrameTime(kT0 + 40);
    EXPECT_EQ(f->GetFrameTime(), kT0 + 40);
    EXPECT_TRUE(f->GetData().empty());
}

}  // namespace
