#include "sdk/nonvisual/SDKCollections.h"

#include <gtest/gtest.h>

#include <climits>

namespace kw::sdk {
namespace {

// A device whose life the test watches.
class TFakeDevice final : public TDisconnectable, public IDeviceEx {
    KW_DUAL_OBJECT(TDisconnectable, IDeviceEx, IDevice)
    KW_NOT_IMPLEMENTED_IDevice
    explicit TFakeDevice(bool* AFreed) : FFreed(AFreed) {}
    ~TFakeDevice() override { *FFreed = true; }
    IPtr<IKWDevice> GetKWDevice() override { throw Exception("no client device"); }
    void SetVideoSources(IVideoSourcesEx*) override {}
    void SetAudioSources(IAudioSourcesEx*) override {}
    void SetDetectors(IDetectorsEx*) override {}

private:
    bool* FFreed;
};

// A detector with a given ID that belongs to a device; its ID getter can be made to fail.
class TDetectorMembers : public TDisconnectableDeviceObject, public IDetectorEx {
public:
    using TDisconnectableDeviceObject::TDisconnectableDeviceObject;
    KW_NOT_IMPLEMENTED_IDetector
};

class TFakeDetector final : public TDetectorMembers {
    KW_DUAL_OBJECT(TDisconnectable, IDetectorEx, IDetector)
    TFakeDetector(IDeviceEx* ADevice, const GUID& AID, std::string AName)
        : TDetectorMembers(ADevice), FID(AID), FName(std::move(AName)) {}
    HRESULT get_DetectorID(GUID* Value) override {
        return ComGet(Value, [&] {
            if (FailID) throw Exception("detector state is gone");
            return FID;
        });
    }
    HRESULT get_DisplayName(BSTR* Value) override { return ComGet(Value, [&] { return TBStr(FName); }); }
    bool FailID = false;

private:
    GUID FID;
    std::string FName;
};

const GUID IdA = KW_GUID("{A0000000-0000-0000-0000-00000000000A}");
const GUID IdB = KW_GUID("{B0000000-0000-0000-0000-00000000000B}");
// Differs from IdA in the last byte only: the lookup compares all 16.
const GUID IdA2 = KW_GUID("{A0000000-0000-0000-0000-00000000000B}");

std::string NameOf(IDetector* d) {
    TBStr name;
    d->get_DisplayName(name.ReleaseAndGetAddressOf());
    return name.Utf8();
}

// A device and a collection of three detectors of it, two with the same ID.
class DetectorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ComPtr<TFakeDevice> device = ComNew<TFakeDevice>(&DeviceFreed);
        Detectors = ComNew<TDetectors>();
        for (auto [id, name] : {std::pair{IdA, "first A"}, std::pair{IdB, "B"}, std::pair{IdA, "second A"}}) {
            ComPtr<TFakeDetector> d = ComNew<TFakeDetector>(device.Get(), id, name);
            Items.push_back(d);
            Detectors->Add(d.Get());
        }
    }
    void TearDown() override {
        Items.clear();
        Detectors.Reset();
        EXPECT_EQ(TComObject::ObjectCount(), 0);
    }

    bool DeviceFreed = false;
    ComPtr<TDetectors> Detectors;
    std::vector<ComPtr<TFakeDetector>> Items;
};

// The lookups of the three detectors alone (few enough to be asked in turn) and with ten others
// after them (answered from the index).
class DetectorLookups : public DetectorsTest, public ::testing::WithParamInterface<int> {
protected:
    void AddOthers(TDetectors& ATo) {
        ComPtr<TFakeDevice> device = ComNew<TFakeDevice>(&OthersFreed);
        for (int i = 0; i < GetParam(); ++i) {
            GUID id = IdB;
            id.D1 = 0xC0000000u + static_cast<uint32_t>(i);
            Others.push_back(ComNew<TFakeDetector>(device.Get(), id, "other"));
            ATo.Add(Others.back().Get());
        }
    }
    void TearDown() override {
        Others.clear();
        DetectorsTest::TearDown();
    }
    LONG Count() const { return static_cast<LONG>(Items.size() + Others.size()); }

    bool OthersFreed = false;
    std::vector<ComPtr<TFakeDetector>> Others;
};
INSTANTIATE_TEST_SUITE_P(ScannedAndIndexed, DetectorLookups, ::testing::Values(0, 10));

TEST_P(DetectorLookups, ByIndexAndID) {
    AddOthers(*Detectors.Get());
    LONG count = 0;
    EXPECT_EQ(Detectors->get_Count(&count), S_OK);
    EXPECT_EQ(count, Count());
    ComPtr<IDetector> d;
    ASSERT_EQ(Detectors->get_Detector(2, d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(d.Get()), "second A");
    ASSERT_EQ(Detectors->get_DetectorByID(&IdA, d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(d.Get()), "first A");
    ASSERT_EQ(Detectors->get_DetectorByID(&IdA2, d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(d);
    for (const auto& other : Others) {
        GUID id{};
        ASSERT_EQ(other->get_DetectorID(&id), S_OK);
        ASSERT_EQ(Detectors->get_DetectorByID(&id, d.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(d.Get(), static_cast<IDetector*>(other.Get()));
    }

    // Indexes outside the array, null addresses.
    for (LONG index : {-1, Count(), INT_MAX, INT_MIN}) {
        IDetector* out = reinterpret_cast<IDetector*>(0x1);
        EXPECT_EQ(Detectors->get_Detector(index, &out), E_INVALIDARG) << index;
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(Detectors->get_Detector(0, nullptr), E_POINTER);
    EXPECT_EQ(Detectors->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(Detectors->get_DetectorByID(nullptr, d.ReleaseAndGetAddressOf()), E_POINTER);
    EXPECT_EQ(Detectors->get_DetectorByID(&IdA, nullptr), E_POINTER);

    // An item that cannot give its ID ends the lookup with its failure.
    Items[1]->FailID = true;
    EXPECT_EQ(Detectors->get_DetectorByID(&IdB, d.ReleaseAndGetAddressOf()), E_UNEXPECTED);
    EXPECT_FALSE(d);
}

// An item that could not give its ID when it was added (or when the index was made) is still
// found, in its place in the order, once it can.
TEST_P(DetectorLookups, OfAnItemThatFailedWhenAdded) {
    ComPtr<TFakeDevice> device = ComNew<TFakeDevice>(&DeviceFreed);
    ComPtr<TDetectors> detectors = ComNew<TDetectors>();
    ComPtr<TFakeDetector> late = ComNew<TFakeDetector>(device.Get(), IdA, "late A");
    late->FailID = true;
    detectors->Add(late.Get());
    for (const auto& item : Items) detectors->Add(item.Get());
    AddOthers(*detectors.Get());
    ComPtr<IDetector> d;
    EXPECT_EQ(detectors->get_DetectorByID(&IdA2, d.ReleaseAndGetAddressOf()), E_UNEXPECTED);  // it still cannot
    late->FailID = false;
    ASSERT_EQ(detectors->get_DetectorByID(&IdA, d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(d.Get()), "late A");
    ASSERT_EQ(detectors->get_DetectorByID(&IdB, d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(d.Get()), "B");
    ASSERT_EQ(detectors->get_DetectorByID(&IdA2, d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(d);
    late.Reset();
    detectors.Reset();
}

TEST_F(DetectorsTest, DisconnectReleasesTheItemsDevices) {
    Detectors->Disconnect();
    EXPECT_TRUE(Detectors->Disconnected());
    for (const auto& item : Items) {
        EXPECT_TRUE(item->Disconnected());
        EXPECT_FALSE(item->Device());
    }
    EXPECT_TRUE(DeviceFreed);
    // The collection still answers.
    LONG count = 0;
    EXPECT_EQ(Detectors->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    ComPtr<IDetector> d;
    EXPECT_EQ(Detectors->get_Detector(1, d.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(d.Get()), "B");
}

TEST_F(DetectorsTest, DebugDataNamesEveryItemByID) {
    IKWDataPtr data = Detectors->GetDebugData();
    EXPECT_EQ(data->ReadText("ClassName"), "TDetectors");
    IKWDataPtr items = data->ReadKWData("Detectors");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->GetCount(), 2);  // the second item of ID A replaces the first under its name
    ASSERT_NE(items->GetValueByName("{B0000000-0000-0000-0000-00000000000B}"), nullptr);
    IKWDataPtr itemB = items->ReadKWData("{B0000000-0000-0000-0000-00000000000B}");
    ASSERT_TRUE(itemB);
    EXPECT_EQ(itemB->ReadText("ClassName"), "TFakeDetector");
}

TEST(SDKCollections, EmptyCollectionsAnswerNothing) {
    ComPtr<TVideoSources> videos = ComNew<TVideoSources>();
    ComPtr<TAudioSources> audios = ComNew<TAudioSources>();
    ComPtr<TDevices> devices = ComNew<TDevices>();
    LONG count = -1;
    EXPECT_EQ(videos->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    IVideoSource* v = reinterpret_cast<IVideoSource*>(0x1);
    EXPECT_EQ(videos->get_VideoSourceByID(&IdA, &v), S_OK);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(videos->get_VideoSource(0, &v), E_INVALIDARG);
    IAudioSource* a = reinterpret_cast<IAudioSource*>(0x1);
    EXPECT_EQ(audios->get_AudioSourceByID(&IdA, &a), S_OK);
    EXPECT_EQ(a, nullptr);
    IDevice* d = reinterpret_cast<IDevice*>(0x1);
    EXPECT_EQ(devices->get_DeviceByID(&IdA, &d), S_OK);
    EXPECT_EQ(d, nullptr);
    devices->Disconnect();
    EXPECT_EQ(devices->get_Count(&count), S_OK);
}

// The index of IDs against every pattern a site's IDs may follow (made one after another, so
// differing in the first word or in the last byte only; at random), grown from empty and
// reserved: each ID finds its first position, a repeated ID keeps it, and an ID one bit away
// from every one given finds nothing.
TEST(SDKCollections, IDIndexFindsEveryIDOfAnyPattern) {
    const auto idOf = [](int APattern, uint32_t AN) {
        GUID id = IdA;
        if (APattern == 0)
            id.D1 += AN;
        else if (APattern == 1)
            id.D4[7] = static_cast<uint8_t>(AN), id.D4[6] = static_cast<uint8_t>(AN >> 8);
        else
            id = TGUID::NewGuid();
        return id;
    };
    constexpr uint32_t cCount = 5000;
    for (int pattern = 0; pattern < 3; ++pattern) {
        for (const bool reserved : {false, true}) {
            SCOPED_TRACE(testing::Message() << "pattern " << pattern << (reserved ? ", reserved" : ""));
            TIDIndex index;
            if (reserved) index.Reserve(cCount);
            std::vector<GUID> ids;
            for (uint32_t n = 0; n < cCount; ++n) ids.push_back(idOf(pattern, n));
            for (uint32_t n = 0; n < cCount; ++n) ASSERT_TRUE(index.Insert(ids[n], n)) << n;
            EXPECT_FALSE(index.Insert(ids[17], cCount)) << "the first keeps its position";
            for (uint32_t n = 0; n < cCount; ++n) {
                ASSERT_EQ(index.Find(ids[n]), n);
                GUID near = ids[n];
                near.D3 ^= 0x4000;
                EXPECT_EQ(index.Find(near), TIDIndex::cNone) << n;
            }
        }
    }
    EXPECT_EQ(TIDIndex().Find(IdA), TIDIndex::cNone);
}

}  // namespace
}  // namespace kw::sdk
