/*
 * Drives the SDK's COM server the way a client does and checks creation, identity, interface sets,
 * error results, event connections and vtable layout. The tests share process-wide state: the live
 * object count, the last error and the registered class-object sources. Objects therefore have to
 * be freed within their test, or later counts go wrong. The source added by the second test stays
 * registered, so the first two tests depend on their order.
 */
#include "sdk/nonvisual/SDKServer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ComTestSupport.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {
namespace {

using kw::testing::TakeErrorDescription;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed creation is
// reported, but the calling test goes on.
template <class T>
ComPtr<T> Create(const GUID& clsid) {
    ComPtr<T> obj;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, T::IID, reinterpret_cast<void**>(obj.ReleaseAndGetAddressOf())),
              S_OK);
    return obj;
}


// Takes each class in CoClasses through factory, creation, queries and release. The first check
// needs a process without live objects, since leftovers would spoil the counts.
TEST(SDKServer, EveryClassWithFactoryIsCreatedAndFreedExactly) {
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    int factories = 0;
    for (const CoClassInfo& c : CoClasses) {
        SCOPED_TRACE(c.Name);
        IClassFactory* factory = nullptr;
        const HRESULT hr = DllGetClassObject(c.ClassID, IClassFactory::IID, reinterpret_cast<void**>(&factory));
        // Expects the SDK's own refusal code, so this has to run before the next test adds a
        // source that refuses with a different one.
        if (!c.FactoryClass) {
            EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
            EXPECT_EQ(factory, nullptr);
            continue;
        }
        ++factories;
        ASSERT_EQ(hr, S_OK);
        void* obj = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, c.DefaultInterface, &obj), S_OK);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        auto* intf = static_cast<IDispatch*>(obj);
        // One identity whichever interface asks; IDispatch is the default interface's.
        void* unk1 = nullptr;
        void* disp = nullptr;
        ASSERT_EQ(intf->QueryInterface(IUnknown::IID, &unk1), S_OK);
        ASSERT_EQ(intf->QueryInterface(IDispatch::IID, &disp), S_OK);
        EXPECT_EQ(unk1, disp);
        EXPECT_EQ(unk1, obj);
        // The non-null start value shows that the failed query itself cleared the pointer.
        void* none = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(intf->QueryInterface(IClassFactory::IID, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        static_cast<IUnknown*>(unk1)->Release();
        static_cast<IUnknown*>(disp)->Release();
        // Creation gave one reference and the two queries one each. With those two returned, this
        // release must reach 0 and free the object.
        EXPECT_EQ(intf->Release(), 0u);
        EXPECT_EQ(TComObject::ObjectCount(), 0);
    }
    // Tied to CoClasses: adding or dropping a class with a factory means changing this number.
    EXPECT_EQ(factories, 44);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Another side of the module (as the source filter is): one class, and its own unload answer.
const GUID OtherSideClass = KW_GUID("{33333333-0000-0000-0000-000000000001}");
// Differs from the SDK's CLASS_E_CLASSNOTAVAILABLE, so the test can tell which side answered last.
constexpr HRESULT OtherSideFailure = static_cast<HRESULT>(0x80040154u);
HRESULT OtherSideUnload = S_OK;
HRESULT OtherSideGetClassObject(REFCLSID clsid, REFIID, void** ppv) {
    *ppv = nullptr;
    if (clsid != OtherSideClass) return OtherSideFailure;
    // Just the address serves as the class object; calling or releasing it through a COM interface
    // would be invalid.
    static int object;
    *ppv = &object;
    return S_OK;
}
HRESULT OtherSideCanUnloadNow() { return OtherSideUnload; }

TEST(SDKServer, OtherSidesOfTheModuleAreAskedAfterTheSDK) {
    RegisterClassObjectSource(&OtherSideGetClassObject, &OtherSideCanUnloadNow);
    void* obj = nullptr;
    EXPECT_EQ(DllGetClassObject(CLSID_SiteConnector, IClassFactory::IID, &obj), S_OK);
    EXPECT_NE(obj, nullptr);
    EXPECT_EQ(DllGetClassObject(OtherSideClass, IClassFactory::IID, &obj), S_OK);
    EXPECT_NE(obj, nullptr);
    // Nobody has the class: the other side's answer.
    EXPECT_EQ(DllGetClassObject(CLSID_SiteConnection2, IClassFactory::IID, &obj), OtherSideFailure);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    OtherSideUnload = S_FALSE;
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    // The source stays registered, so without this reset DllCanUnloadNow would go on answering
    // S_FALSE even with no SDK object alive.
    OtherSideUnload = S_OK;
    {
        ComPtr<ISiteConnector> connector = Create<ISiteConnector>(CLSID_SiteConnector);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(SDKServer, ClassesAnswerTheirInterfacesAndOnlyThose) {
    struct Case {
        GUID ClassID;
        std::vector<GUID> Answers;
        std::vector<GUID> Refuses;
    };
    const Case cases[] = {
        {CLSID_Devices, {IID_IDevices, IDevicesEx::IID, IDisconnectable::IID, IDebugObject::IID, ISupportErrorInfo::IID},
         {IID_IDevice, IID_IDetectors}},
        {CLSID_Detector, {IID_IDetector, IDetectorEx::IID, IDisconnectable::IID}, {IID_IEventReceiver}},
        {CLSID_EventReceiverDetector, {IID_IEventReceiver, IID_IDetector, IDetectorEx::IID}, {IID_IDevices}},
        {CLSID_EventInfoLicensePlate2,
         {IID_IEventInfoLicensePlate3, IID_IEventInfoLicensePlate2, IID_IEventInfoLicensePlate, IID_IEventInfo,
          IDebugObject::IID},
         {IDisconnectable::IID}},
        {CLSID_ExportManager, {IID_IExportManager2, IID_IExportManager, IDisconnectable::IID}, {}},
        {CLSID_VideoFrame, {IID_IVideoFrame, IVideoFrameEx::IID, IDebugObject::IID}, {IDisconnectable::IID}},
        {CLSID_Image, {IID_IImage, IImageEx::IID}, {IID_IVideoFrame}},
        {CLSID_AlarmManager, {IID_IAlarmManager, IAlarmManagerEx::IID, IConnectionPointContainer::IID}, {}},
        {CLSID_SiteConnector, {IID_ISiteConnector}, {IDebugObject::IID}},
    };
    for (const Case& c : cases) {
        ComPtr<IUnknown> obj = Create<IUnknown>(c.ClassID);
        ASSERT_TRUE(obj);
        for (const GUID& iid : c.Answers) {
            void* p = nullptr;
            EXPECT_EQ(obj->QueryInterface(iid, &p), S_OK) << iid.ToString();
            // A successful query adds a reference; unreleased, it would keep the object alive past
            // obj and spoil the final count.
            if (p) static_cast<IUnknown*>(p)->Release();
        }
        for (const GUID& iid : c.Refuses) {
            void* p = nullptr;
            EXPECT_EQ(obj->QueryInterface(iid, &p), E_NOINTERFACE) << iid.ToString();
        }
    }
    EXPECT_EQ(TComObject::ObjectCount(), 0);
}

TEST(SDKServer, RefreshWithoutSiteReportsThroughResultAndLastError) {
    ComPtr<IDeviceManager> devices = Create<IDeviceManager>(CLSID_DeviceManager);
    ComPtr<IAlarmManager> alarms = Create<IAlarmManager>(CLSID_AlarmManager);
    // 7 is neither the 0 of a failed refresh nor the 1 of a completed one, so the checks prove
    // that result was written.
    HRESULT result = 7;
    SetLastError(0);
    // The call returns S_OK although the refresh failed: the failure shows as 0 in result and as a
    // code in the last error. A null result pointer, tested below, fails the call itself.
    EXPECT_EQ(devices->RefreshDevices(&result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetLastError(), 0x10000001u);
    result = 7;
    SetLastError(0);
    EXPECT_EQ(alarms->RefreshDetectors(&result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetLastError(), 0x10000001u);
    EXPECT_EQ(devices->RefreshDevices(nullptr), E_POINTER);

    // The same convention when the refresh completes.
    SetLastError(5);
    EXPECT_EQ(RefreshCall(&result, [] {}), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(GetLastError(), 0u);
}

// The factory's objects are empty: members that need what they were made over fail with cleared
// results.
TEST(SDKServer, EmptyObjectsFailWithClearedResults) {
    ComPtr<IVideoSource> source = Create<IVideoSource>(CLSID_VideoSource);
    IVideoSourcePlayback* playback = reinterpret_cast<IVideoSourcePlayback*>(0x1);
    EXPECT_EQ(source->CreateVideoPlayback(nullptr, 0, &playback), E_UNEXPECTED);
    EXPECT_EQ(playback, nullptr);
    EXPECT_EQ(TakeErrorDescription(), "The camera is not assigned");
    ICameraPTZControl* control = reinterpret_cast<ICameraPTZControl*>(0x1);
    // Reading this property on an empty camera succeeds with null, unlike the creation call above,
    // which fails and leaves a description.
    EXPECT_EQ(source->get_PTZControl(&control), S_OK);
    EXPECT_EQ(control, nullptr);
}

// A sink for the alarm events.
class TAlarmSink final : public TAutoObject, public IAlarmManagerEvents {
    KW_DUAL_OBJECT(TAutoObject, IAlarmManagerEvents)
};

TEST(SDKServer, EventSourcesTakeOneSink) {
    for (const auto& [clsid, sinkIID] : {std::pair{CLSID_AlarmManager, IID_IAlarmManagerEvents},
                                         std::pair{CLSID_VideoSourceManager, IID_IVideoSourceManagerEvents},
                                         std::pair{CLSID_AudioSourceManager, IID_IAudioSourceManagerEvents}}) {
        ComPtr<IConnectionPointContainer> container = Create<IConnectionPointContainer>(clsid);
        ComPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(sinkIID, point.ReleaseAndGetAddressOf()), S_OK);
        GUID iid;
        EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
        EXPECT_EQ(iid, sinkIID);
        // TAlarmSink implements the alarm events alone, so the other two managers are checked just
        // for offering their connection point.
        if (clsid != CLSID_AlarmManager) continue;
        ComPtr<TAlarmSink> a = ComNew<TAlarmSink>(), b = ComNew<TAlarmSink>();
        DWORD ca = 0, cb = 0;
        EXPECT_EQ(point->Advise(static_cast<IAlarmManagerEvents*>(a.Get()), &ca), S_OK);
        EXPECT_EQ(point->Advise(static_cast<IAlarmManagerEvents*>(b.Get()), &cb), CONNECT_E_ADVISELIMIT);
        EXPECT_EQ(point->Unadvise(ca), S_OK);
    }
    EXPECT_EQ(TComObject::ObjectCount(), 0);
}

// The compiler's slot of a virtual member: in the Itanium ABI a pointer to a virtual member holds
// one plus the byte offset of its entry in the table.
template <class PMF>
ptrdiff_t SlotOf(PMF pmf) {
    // Mirrors the pointer's two words so that its bytes can be copied out, as the language has no
    // cast from it to an integer. With 8-byte pointers slot 2 is stored as 2 * 8 + 1 = 17, and (17
    // - 1) / 8 gives 2 again. Meaningful for virtual members only.
    struct {
        uintptr_t Ptr;
        ptrdiff_t Adj;
    } raw;
    static_assert(sizeof(raw) == sizeof(pmf));
    std::memcpy(&raw, &pmf, sizeof(raw));
    return static_cast<ptrdiff_t>((raw.Ptr - 1) / sizeof(void*));
}

// Binary clients call by table position, so inserting or reordering virtual members breaks them
// without a compile error. IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so the members a dual
// interface adds start at 7, as get_LoginName shows.
TEST(SDKServer, InterfaceSlotsAreThoseOfTheTypeLibrary) {
    EXPECT_EQ(SlotOf(&IUnknown::Release), 2);
    EXPECT_EQ(SlotOf(&IDispatch::Invoke), 6);
    EXPECT_EQ(SlotOf(&ISiteConnection::get_LoginName), 7);
    EXPECT_EQ(SlotOf(&ISiteConnection2::get_AudioSourceManager), 19);
    EXPECT_EQ(SlotOf(&IVideoSource::ExportToAviFileAsync), 25);
    EXPECT_EQ(SlotOf(&IVideoFrame::GetAvailableImageOrNil), 20);
    EXPECT_EQ(SlotOf(&IEventInfoLicensePlate3::GetMMRData), 14);
    EXPECT_EQ(SlotOf(&IExportManagerCallback::OnProgressChanged), 4);
    // The two members the video monitor library calls.
    EXPECT_EQ(SlotOf(&IVideoFrameEx::GetVideoFrame), 21);
    EXPECT_EQ(SlotOf(&IImageEx::GetKWImage), 14);
    EXPECT_EQ(SlotOf(&IDisconnectable::Disconnect), 4);
    EXPECT_EQ(SlotOf(&IDeviceEx::SetDetectors), 19);
}

}  // namespace
}  // namespace kw::sdk
