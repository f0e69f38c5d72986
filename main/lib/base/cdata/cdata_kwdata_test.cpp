// Trees crossing between the client foundation's data tree and this library's serial form: the
// byte form is shared for every item type both know.
#include <gtest/gtest.h>

#include "common/KWData.h"
#include "main/lib/base/cdata/cdata_serial.h"

namespace kwlib {
namespace {

// The writer gets no buffer length, so the buffer is measured first and must be made for this same
// tree.
std::vector<uint8_t> Write(const CData& d) {
    std::vector<uint8_t> out(static_cast<std::size_t>(CDataSerialSize(d)));
    CDataSerialWrite(d, reinterpret_cast<char*>(out.data()));
    return out;
}

// Mask 0 passes over no type, so every item the client wrote reaches the checks.
CData Read(const std::vector<uint8_t>& bytes) {
    CData d;
    CDataSerialRead(d, reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()), 0);
    return d;
}

const char* const kGuidText = "{9382B5E9-7672-4720-A4C9-27ECE8992E27}";

// Each value type of the client tree appears once, plus a nested tree and an unnamed integer.
// Items keep their order, so the checks can go by position.
TEST(CDataAndKWData, ClientTreeReadsHereAndWritesBackTheSameBytes) {
    kw::IKWDataPtr tree = kw::CreateKWData();
    tree->WriteBoolean("Active", true);
    tree->WriteInt8("Bits", -8);
    tree->WriteInt16("Count", -1234);
    tree->WriteInteger("Width", 640);
    tree->WriteInt64("Total", -5000000000LL);
    tree->WriteDouble("Factor", 0.25);
    tree->WriteUTCTime("Time", 13344473600000LL);
    tree->WriteGUID("ID", kw::TGUID::Parse(kGuidText));
    tree->WriteString("Name", "camera");
    tree->WriteText("Text", std::u16string_view(u"w\u00e9"));
    tree->WriteInt8Array("Data", {-1, 0, 1});
    tree->WriteInt16Array("Points", {-32768, 32767});
    const uint8_t raw[] = {0, 1, 2, 3};
    tree->WriteRawData("RawData", raw, sizeof raw);
    tree->WriteKWData("Config")->WriteInteger("NotInTheDictionary", 5);
    // An integer added without a name, which the reader gives key 0.
    tree->AddInteger(7);
    const std::vector<uint8_t> bytes = tree->SaveToBytes();

    CData d = Read(bytes);
    // Fourteen named items and the unnamed one. Reading stops quietly at a malformed item, so a
    // lower count would mean that one of them was refused.
    ASSERT_EQ(d.Count(), 15);
    EXPECT_TRUE(d.At(0).value.GetBool());
    EXPECT_EQ(d.At(1).value.GetInt8(), -8);
    EXPECT_EQ(d.At(2).value.GetInt16(), -1234);
    EXPECT_EQ(d.GetInt(tk::Width, 0), 640);
    EXPECT_EQ(d.At(4).value.GetInt64(), -5000000000LL);
    EXPECT_EQ(d.GetDouble(tk::Factor, 0), 0.25);
    EXPECT_EQ(d.GetTime(tk::Time, 0), 13344473600000LL);  // the same count, not converted
    EXPECT_EQ(d.At(7).value.GetGuid()->ToString(), kGuidText);
    EXPECT_EQ(d.GetString(tk::Name, ""), "camera");
    EXPECT_EQ(d.At(9).value.GetWString(), u"w\u00e9");
    EXPECT_EQ(*d.At(10).value.GetInt8Array(), (CInt8Array{-1, 0, 1}));
    EXPECT_EQ(*d.At(11).value.GetInt16Array(), (CInt16Array{-32768, 32767}));
    EXPECT_EQ(d.At(12).value.GetBinary()->Bytes(), std::vector<uint8_t>(raw, raw + 4));
    const CData* config = d.GetData(tk::Config);
    EXPECT_LT(config->At(0).key, 0);  // a custom name here
    // The custom key is resolved through config, the tree that holds the item, not through the top
    // tree.
    EXPECT_EQ(config->GetKeyName(config->At(0).key), "NotInTheDictionary");
    EXPECT_EQ(d.At(14).key, 0);

    // Written back, the same tree: the client writes true as FF and this side as 01, else the
    // bytes are the same.
    std::vector<uint8_t> back = Write(d);
    ASSERT_EQ(back.size(), bytes.size());
    // Index 12 is the payload of the first item: one letter, one name length, six bytes of
    // "Active" and four size bytes fill 0 to 11.
    EXPECT_EQ(back[12], 1);
    back[12] = bytes[12];
    EXPECT_EQ(back, bytes);
    // The client must also take 01 as true, so the unpatched bytes are written again here.
    EXPECT_TRUE(kw::CreateKWDataFromBytes(Write(d))->ReadBoolean(0));
}

TEST(CDataAndKWData, TreeWrittenHereReadsInTheClient) {
    CData d;
    d.Add(tk::Width, 1920);
    d.Add(tk::Name, "site");
    d.Add(tk::ID, new CGuid(kGuidText));
    d.Add(tk::RawData, std::make_shared<CBinData>("xyz", 3));
    d.Add("Custom", std::string("c"));
    CData* n = d.AddData(tk::Config);
    n->Add(tk::Height, 1080);
    // Both the nested tree and its integer have no name, so the client finds them by position.
    n->AddData()->Add(3);
    const std::vector<uint8_t> bytes = Write(d);

    kw::IKWDataPtr tree = kw::CreateKWDataFromBytes(bytes);
    ASSERT_EQ(tree->GetCount(), 6);
    EXPECT_EQ(tree->ReadInteger(0), 1920);
    EXPECT_EQ(tree->ReadString(1), "site");
    EXPECT_EQ(tree->ReadGUID(2), kw::TGUID::Parse(kGuidText));
    EXPECT_EQ(tree->ReadRawData(3), (std::vector<uint8_t>{'x', 'y', 'z'}));
    EXPECT_EQ(tree->GetName(4), "Custom");
    kw::IKWDataPtr config = tree->ReadKWData(5);
    EXPECT_EQ(config->ReadInteger(0), 1080);
    EXPECT_EQ(config->ReadKWData(1)->ReadInteger(0), 3);
    // The bytes can match in full because the tree holds no boolean, the one type both sides write
    // differently.
    EXPECT_EQ(tree->SaveToBytes(), bytes);
}

}  // namespace
}  // namespace kwlib
