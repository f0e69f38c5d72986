#include "common/KWSynchronizedObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace kw {

enum TTestColor { tcRed, tcGreen, tcBlue };

}  // namespace kw

KW_ENUM_TYPEINFO(kw::TTestColor, "tcRed", "tcGreen", "tcBlue");

namespace kw {
namespace {

// Counts notifications and records whether the holder's lock was free when each arrived.
struct TListener {
    int Calls = 0;
    bool LockWasFree = true;
    IKWSynchronizedObjectPtr LastSender;

    void Attach(const IKWSynchronizedObjectPtr& AObject) {
        AObject->SetOnSyncObjectChange([this](const IKWSynchronizedObjectPtr& ASender) {
            ++Calls;
            LastSender = ASender;
            // A listener may use the holder again; from another thread that only works when the
            // lock is free.
            LockWasFree = LockWasFree && std::async(std::launch::async, [&] {
                                             ASender->IsEmpty();
                                             return true;
                                         }).get();
        });
    }
};

TEST(KWSynchronizedObject, SettingTheSameValueFiresNothingAndANewOneExactlyOnceAfterTheLock) {
    for (TKWSynchronType type : {stNoSynch, stNRCS, stUREW, stCS, stMREW}) {
        SCOPED_TRACE(static_cast<int>(type));
        auto value = Create<TKWTSInteger, IKWTSInteger>(5, "Count", type);
        TListener listener;
        listener.Attach(value);
        value->SetValue(5);
        EXPECT_EQ(listener.Calls, 0);
        value->SetValue(6);
        EXPECT_EQ(listener.Calls, 1);
        EXPECT_TRUE(listener.LockWasFree);
        EXPECT_EQ(listener.LastSender.Get(), static_cast<IKWSynchronizedObject*>(value.Get()));
        EXPECT_EQ(value->GetValue(), 6);
        value->SetOnSyncObjectChange(nullptr);
        value->SetValue(7);
        EXPECT_EQ(listener.Calls, 1);
    }
    EXPECT_THROW(CreateSynchronizer(static_cast<TKWSynchronType>(9)), Exception);
}

TEST(KWSynchronizedObject, ValueKindsTextEmptinessAndTreeRoundTrip) {
    const TGUID guid = KW_GUID("{4DA0C9F8-D25D-4AF4-9561-53AFA00D0FB1}");
    auto g = Create<TKWTSGUID, IKWTSGUID>(guid, "ID");
    auto s = Create<TKWTSString, IKWTSString>(std::string("abc"), "Name");
    auto t = Create<TKWTSText, IKWTSText>(std::string("\xC3\xA9t\xC3\xA9"), "Text");
    auto i64 = Create<TKWTSInt64, IKWTSInt64>(int64_t(1) << 40, "Big");
    auto b = Create<TKWTSBoolean, IKWTSBoolean>(true, "On");
    auto v = Create<TKWTSVersion, IKWTSVersion>(TKWVersion::Create(2, 1200), "Version");
    auto u = Create<TKWTSUTCTime, IKWTSUTCTime>(TUTCTime(0), "When");
    struct TCase {
        IPtr<IKWSynchronizedKWDataObject> Holder;
        std::string Text;
        TKWDataType ItemType;
    };
    const TCase cases[] = {
        {g, "{4DA0C9F8-D25D-4AF4-9561-53AFA00D0FB1}", dtGUID},
        {s, "abc", dtString},
        {t, "\xC3\xA9t\xC3\xA9", dtText},
        {i64, "1099511627776", dtInt64},
        {b, "True", dtBoolean},
        {v, "v2.12", dtInteger},
    };
    IKWDataPtr tree = CreateKWData();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(c.Holder->ToString(), c.Text);
        EXPECT_FALSE(c.Holder->IsEmpty());
        c.Holder->SaveToKWData(tree);
        EXPECT_EQ(tree->GetDataTypeByName(c.Holder->GetKWDataName()), c.ItemType);
        EXPECT_TRUE(c.Holder->IsEqualWithKWData(tree));
    }
    EXPECT_EQ(s->Length(), 3);
    s->SetLength(1);
    EXPECT_EQ(s->GetValue(), "a");
    EXPECT_TRUE(u->IsEmpty());
    EXPECT_EQ(u->ToString(), "(0)");

    // A copy of the tree through its binary form loads into fresh holders unchanged.
    IKWDataPtr copy = CreateKWDataFromBytes(tree->SaveToBytes());
    for (const auto& c : cases) {
        c.Holder->SetToDefault();
        EXPECT_TRUE(c.Holder->IsEmpty());
        EXPECT_FALSE(c.Holder->IsEqualWithKWData(copy));
        c.Holder->LoadFromKWData(copy);
        EXPECT_EQ(c.Holder->ToString(), c.Text);
    }
}

TEST(KWSynchronizedObject, LoadFallsBackToTheDefaultAndNotifiesOnlyOnChange) {
    IKWDataPtr empty = CreateKWData();
    auto value = Create<TKWTSInteger, IKWTSInteger>(0, "Count");
    TListener listener;
    listener.Attach(value);
    value->LoadFromKWData(empty);  // default 0: unchanged
    EXPECT_EQ(listener.Calls, 0);
    dynamic_cast<TKWTSInteger&>(*value).LoadFromKWData(empty, 42);
    EXPECT_EQ(value->GetValue(), 42);
    EXPECT_EQ(listener.Calls, 1);
    EXPECT_FALSE(value->LoadFromKWDataIfGiven(empty));

    auto when = Create<TKWTSUTCTime, IKWTSUTCTime>(TUTCTime(0), "When");
    when->LoadFromKWDataOrNow(empty);
    EXPECT_GT(when->GetValue(), 0);

    EXPECT_THROW(value->EnsureRange(5, 1), EAssertionFailed);
    value->EnsureRange(0, 10);
    EXPECT_EQ(value->GetValue(), 10);
    EXPECT_TRUE(value->InRange(10, 10));
    EXPECT_EQ(value->InterlockedIncrement(), 11);
    EXPECT_EQ(value->InterlockedExchange(3), 11);
    EXPECT_EQ(listener.Calls, 2);  // only EnsureRange notified
}

TEST(KWSynchronizedObject, EnumReadsUnknownNamesAsMinusOne) {
    auto color = Create<TKWTSEnum, IKWTSEnum>(TypeInfo<TTestColor>(), "Color");
    EXPECT_TRUE(color->IsEmpty());
    EXPECT_EQ(color->GetValue(), -1);
    dynamic_cast<TKWTSEnum&>(*color).SetValue(tcBlue);
    EXPECT_EQ(color->ToString(), "tcBlue");
    IKWDataPtr tree = CreateKWData();
    color->SaveToKWData(tree);
    EXPECT_EQ(tree->ReadString("Color"), "tcBlue");

    struct TCase {
        const char* Stored;  // nullptr: no item
        int32_t Expected;
    };
    for (const TCase& c : {TCase{"tcGreen", 1}, TCase{"TCGREEN", 1}, TCase{"tcPurple", -1}, TCase{nullptr, 2}}) {
        SCOPED_TRACE(c.Stored ? c.Stored : "(missing)");
        IKWDataPtr data = CreateKWData();
        if (c.Stored) data->WriteString("Color", c.Stored);
        dynamic_cast<TKWTSEnum&>(*color).LoadFromKWData(data, tcBlue);
        EXPECT_EQ(color->GetValue(), c.Expected);
    }
    color->SetValue(7);
    EXPECT_EQ(color->ToString(), "");  // beyond the type's range
    color->SetToDefault();
    EXPECT_EQ(color->GetValue(), -1);
}

TEST(KWSynchronizedObject, GuidArraysCompareWithoutOrderAndTreesAlwaysNotify) {
    const TGUID a = TGUID::NewGuid(), b = TGUID::NewGuid(), c = TGUID::NewGuid();
    auto list = Create<TKWTSGUIDArray, IKWTSGUIDArray>(TGUIDArray{a, b}, "IDs");
    TListener listener;
    listener.Attach(list);
    EXPECT_TRUE(list->IsEqual({b, a}));
    EXPECT_FALSE(list->IsEqual({a}));
    EXPECT_FALSE(list->IsEqual({a, b, c}));
    list->SetValue({b, a});
    EXPECT_EQ(listener.Calls, 0);
    list->AddDistinct(TGUIDArray{a, c});
    list->Remove(b);
    EXPECT_EQ(list->GetValue(), (TGUIDArray{a, c}));
    EXPECT_EQ(listener.Calls, 0);  // direct edits tell nobody
    IKWDataPtr tree = CreateKWData();
    list->SaveToKWData(tree);
    EXPECT_EQ(tree->ReadKWData("IDs")->ReadGUIDs(), (TGUIDArray{a, c}));
    EXPECT_TRUE(list->IsEqualWithKWData(tree));
    list->Clear();
    EXPECT_EQ(listener.Calls, 1);
    EXPECT_FALSE(list->IsEqualWithKWData(tree));
    EXPECT_FALSE(CreateKWData()->Exists("IDs"));

    auto sub = Create<TKWTSKWData, IKWTSKWData>(stCS, "Sub");
    TListener treeListener;
    treeListener.Attach(sub);
    EXPECT_TRUE(sub->IsEmpty());
    IKWDataPtr held = CreateKWData();
    held->WriteInteger("x", 1);
    sub->SetValue(held);
    sub->SetValue(held);
    EXPECT_EQ(treeListener.Calls, 2);
    EXPECT_TRUE(sub->Contains("x"));
    EXPECT_EQ(sub->Count(), 1);
    IKWDataPtr saved = CreateKWData();
    sub->SaveToKWData(saved);
    held->WriteInteger("y", 2);  // the saved copy keeps its own items
    EXPECT_EQ(saved->ReadKWData("Sub")->GetCount(), 1);
}

TEST(KWSynchronizedObject, RefVariantsWorkOnTheOutsideVariable) {
    int32_t counter = 3;
    bool flag = false;
    auto ref = Create<TKWTSIntegerRef, IKWTSInteger>(&counter, "Counter");
    auto flagRef = Create<TKWTSBooleanRef, IKWTSBoolean>(&flag, "Flag");
    EXPECT_EQ(counter, 3);  // creation leaves it untouched
    ref->SetValue(9);
    EXPECT_EQ(counter, 9);
    ref->InterlockedDecrement();
    EXPECT_EQ(counter, 8);
    counter = 1;
    EXPECT_EQ(ref->GetValue(), 1);
    flagRef->SetValue(true);
    EXPECT_TRUE(flag);
}

TEST(KWSynchronizedObject, SharedLockAndInterfaceHolder) {
    IKWCriticalSectionPtr lock = TKWCriticalSection::Create();
    auto first = Create<TKWTSInteger, IKWTSInteger>(lock, "A");
    auto second = Create<TKWTSText, IKWTSText>(lock, "B");
    lock->Enter();  // both holders now wait for this thread
    EXPECT_TRUE(std::async(std::launch::async, [&] { return lock->IsLocked(); }).get());
    first->SetValue(1);  // recursive for the holder
    lock->Leave();
    EXPECT_EQ(first->GetValue(), 1);
    EXPECT_TRUE(second->IsEmpty());

    auto holder = Create<TKWTSInterface, IKWTSInterface>(stCS);
    EXPECT_TRUE(holder->IsEmpty());
    TListener listener;
    listener.Attach(holder);
    holder->SetValue(IPtr<IInterface>(lock));
    holder->SetValue(IPtr<IInterface>(lock));
    EXPECT_EQ(listener.Calls, 1);
    EXPECT_EQ(holder->ToString().size(), 8u);
}

TEST(KWPackedObject, MembersLoadSaveCompareAndNotifyAsOne) {
    auto packed = Create<TKWPackedKWDataObject, IKWPackedKWDataObject>(stCS, "Settings");
    auto count = Create<TKWTSInteger, IKWTSInteger>(0, "Count");
    auto name = Create<TKWTSString, IKWTSString>(std::string(), "Name");
    packed->Add(count, name);
    EXPECT_THROW(packed->Add(nullptr), EAssertionFailed);
    TListener listener;
    listener.Attach(packed);
    EXPECT_TRUE(packed->IsEmpty());
    count->SetValue(4);
    EXPECT_FALSE(packed->IsEmpty());  // empty only when both are
    EXPECT_EQ(listener.Calls, 1);
    EXPECT_EQ(listener.LastSender.Get(), static_cast<IKWSynchronizedObject*>(packed.Get()));

    IKWDataPtr tree = packed->SaveToKWData();
    EXPECT_EQ(tree->ReadKWData("Settings")->ReadInteger("Count"), 4);
    EXPECT_TRUE(packed->IsEqualWithKWData(tree));
    name->SetValue("x");
    EXPECT_FALSE(packed->IsEqualWithKWData(tree));

    IKWDataPtr partial = CreateKWData();
    partial->WriteKWData("Settings")->WriteInteger("Count", 8);
    EXPECT_TRUE(packed->LoadFromKWDataIfGiven(partial));  // one member found its item
    EXPECT_EQ(count->GetValue(), 8);
    EXPECT_EQ(name->GetValue(), "x");
    EXPECT_FALSE(packed->LoadFromKWDataIfGiven(CreateKWData()));
    packed->LoadFromKWData(CreateKWData());
    EXPECT_TRUE(packed->IsEmpty());
    EXPECT_TRUE(packed->GetDebugData()->ReadKWData("SaveToKWData")->Exists("Settings"));
}

// Opens the value operations that a packed object forbids.
struct TPackedProbe : TKWPackedCustomKWDataObject {
    using TKWPackedCustomKWDataObject::SimpleGetValue;
    using TKWPackedCustomKWDataObject::SimpleIsEqual;
    using TKWPackedCustomKWDataObject::SimpleSetValue;
};

TEST(KWPackedObject, ValueOperationsAreForbidden) {
    IPtr<TPackedProbe> probe = Create<TPackedProbe>();
    int value = 0;
    for (auto operation : std::vector<std::function<void()>>{[&] { probe->SimpleIsEqual(&value); },
                                                             [&] { probe->SimpleGetValue(&value); },
                                                             [&] { probe->SimpleSetValue(&value); }}) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Forbidden");
        }
    }
    EXPECT_EQ(probe->ToString(), "");
}

TEST(KWPackedObject, MembersOutlivingThePackedObjectDoNotCallIntoIt) {
    auto count = Create<TKWTSInteger, IKWTSInteger>(0, "Count");
    {
        auto packed = Create<TKWPackedCustomKWDataObject, IKWPackedCustomKWDataObject>();
        packed->Add(count);
        EXPECT_TRUE(count->GetOnSyncObjectChange());
    }
    EXPECT_FALSE(count->GetOnSyncObjectChange());
    count->SetValue(1);
}

// Four threads each count AEach times under ALock's write lock: the total.
int64_t CountUnderLock(const IKWUniversalSynchronizerPtr& ALock, int AEach) {
    TKWDirectSynchronizer direct = TKWDirectSynchronizer::Create(ALock);
    int64_t counter = 0;  // deliberately unsynchronized but for the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < AEach; ++i) {
                direct.BeginWrite();
                ++counter;
                direct.EndWrite();
            }
        });
    for (auto& th : threads) th.join();
    return counter;
}

// Each kind of lock keeps writers apart across threads; the default kind is also re-entrant on
// the thread that holds it, and a second thread waits until the last leave.
TEST(KWSynchronizedObject, CreatedLocksExcludeAndTheDefaultIsRecursive) {
    for (TKWSynchronType kind : {stNRCS, stUREW, stCS, stMREW}) {
        IKWUniversalSynchronizerPtr lock = CreateSynchronizer(kind);
        EXPECT_EQ(CountUnderLock(lock, 5000), 20000) << int(kind);
    }
    IKWUniversalSynchronizerPtr lock = CreateSynchronizer(stCS);
    lock->BeginWrite();
    lock->BeginRead();  // the same thread enters again
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock->BeginWrite();
        entered = true;
        lock->EndWrite();
    });
    lock->EndRead();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());  // still held once
    lock->EndWrite();
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_THROW(CreateSynchronizer(static_cast<TKWSynchronType>(9)), Exception);
}

// A holder's synchronizer is the lock that guards its value: a writer holding it keeps the
// holder's own setter out, and it stays usable after the holder's other references are gone.
TEST(KWSynchronizedObject, AHoldersSynchronizerGuardsItsValueAndOutlivesIt) {
    for (TKWSynchronType kind : {stNRCS, stUREW, stCS, stMREW}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto value = Create<TKWTSInteger, IKWTSInteger>(0, "Count", kind);
        IKWUniversalSynchronizerPtr lock = value->GetSynchronizer();
        ASSERT_TRUE(lock);
        lock->BeginWrite();
        std::atomic<bool> set{false};
        std::thread setter([&] {
            value->SetValue(1);
            set = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(set.load());
        lock->EndWrite();
        setter.join();
        EXPECT_EQ(value->GetValue(), 1);

        value = nullptr;
        EXPECT_EQ(CountUnderLock(lock, 2000), 8000);
    }
    // The default kind is re-entrant through the synchronizer and the holder alike.
    auto value = Create<TKWTSInteger, IKWTSInteger>(0, "Count");
    IKWUniversalSynchronizerPtr lock = value->GetSynchronizer();
    lock->BeginWrite();
    value->SetValue(2);
    EXPECT_EQ(value->GetValue(), 2);
    lock->EndWrite();
}

TEST(KWSynchronizedObject, ConcurrentSettersNotifyOncePerRealChange) {
    auto value = Create<TKWTSInteger, IKWTSInteger>(0, "Count", stMREW);
    std::atomic<int> calls{0};
    value->SetOnSyncObjectChange([&](const IKWSynchronizedObjectPtr&) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) value->SetValue(t % 2);  // 0 or 1
        });
    for (auto& th : threads) th.join();
    // Every call changed the value; values alternate between 0 and 1 starting from 0.
    EXPECT_EQ(calls.load() % 2, value->GetValue());
}

}  // namespace
}  // namespace kw
