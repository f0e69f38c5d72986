/*
 * Exercises the list family end to end: plain, keyed, sorted, object-owning and text lists,
 * reached through interface pointers or the concrete classes. Each test runs one list through a
 * chain of calls, so most expected values depend on what the lines before left in it, and
 * inserting or moving a call shifts the later ones. Failures are compared as text through one
 * helper, while object lifetimes are compared through a destruction counter. The last test shares
 * a list between threads and counts what arrived.
 */
#include "common/KWList.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/Guid.h"

namespace kw {
namespace {

// Turns a thrown Exception into "ClassName: message", so one comparison checks both the type and
// the text. Anything not derived from Exception passes through and fails the test in the
// framework.
template <class F>
std::string ErrorOf(F AOperation) {
    try {
        AOperation();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.what();
    }
    return "no error";
}

TEST(KWList, SimpleListOperationsAndTheirErrors) {
    IKWListPtr<int32_t> list = CreateKWList<int32_t>();
    // Starts at a value Find would not produce, which proves that a miss writes the index too: it
    // becomes the count, 0 here and 5 further down.
    int32_t index = -2;
    EXPECT_FALSE(list->Find(7, index));
    EXPECT_EQ(index, 0);
    list->AddRange({});
    EXPECT_TRUE(list->GetIsEmpty());
    EXPECT_EQ(ErrorOf([&] { list->First(); }), "EListError: List index out of bounds (0)");
    // The last index is count - 1, hence the -1 in the message for an empty list.
    EXPECT_EQ(ErrorOf([&] { list->ExtractLast(); }), "EListError: List index out of bounds (-1)");
    int32_t out = 99;
    EXPECT_FALSE(list->TryGetFirst(out));
    EXPECT_EQ(out, 99);  // a plain value stays untouched

    list->AddRange({3, 1, 4, 1, 5});
    EXPECT_EQ(list->GetItems(), (std::vector<int32_t>{3, 1, 4, 1, 5}));
    EXPECT_TRUE(list->Find(1, index));
    EXPECT_EQ(index, 1);  // the first equal one
    EXPECT_FALSE(list->Find(9, index));
    EXPECT_EQ(index, 5);
    EXPECT_EQ(list->Remove(9), -1);
    EXPECT_EQ(list->GetCount(), 5);
    // Takes out only the first 1, leaving 3 4 1 5. The 4 is then refused with -1, and 9 lands at
    // index 4.
    EXPECT_EQ(list->Remove(1), 1);
    EXPECT_EQ(list->AddIfNotExists(4), -1);
    EXPECT_EQ(list->AddIfNotExists(9), 4);  // 3 4 1 5 9

    list->Move(2, 2);
    // The target index counts after the item has been taken out: without the 3 the list is 4 1 5
    // 9, and index 3 lies before the 9.
    list->Move(0, 3);  // 4 1 5 3 9
    EXPECT_EQ(list->GetItems(), (std::vector<int32_t>{4, 1, 5, 3, 9}));
    EXPECT_EQ(ErrorOf([&] { list->Move(0, 5); }), "EListError: List index out of bounds (5)");
    EXPECT_EQ(ErrorOf([&] { list->Insert(6, 0); }), "EListError: List index out of bounds (6)");
    // Index 3 is valid with five items, but 3 + 3 passes the end, so the error names the count.
    // The three refused calls must change nothing, as the sorted result below shows.
    EXPECT_EQ(ErrorOf([&] { list->Delete(3, 3); }), "EListError: List count out of bounds (3)");
    // An index equal to the count is allowed and appends.
    list->Insert(5, 2);
    list->Sort();
    EXPECT_EQ(list->GetItems(), (std::vector<int32_t>{1, 2, 3, 4, 5, 9}));
    // Subtraction works as a descending comparison because these values are too small to overflow.
    list->Sort([](const int32_t& a, const int32_t& b) { return b - a; });
    EXPECT_EQ(list->First(), 9);
    list->Delete(1, 2);  // 9 3 2 1
    EXPECT_EQ(list->ExtractFirst(), 9);
    EXPECT_TRUE(list->TryExtractLast(out));
    EXPECT_EQ(out, 1);
    EXPECT_EQ(list->ExtractItems(), (std::vector<int32_t>{3, 2}));
    EXPECT_TRUE(list->GetIsEmpty());

    std::vector<int32_t> seen;
    list->AddRange({7, 8});
    // The enumerator starts before the first item, so MoveNext has to come before GetCurrent.
    for (auto e = list->GetEnumerator(); e.MoveNext();) seen.push_back(e.GetCurrent());
    EXPECT_EQ(seen, (std::vector<int32_t>{7, 8}));
}

TEST(KWList, GrowthStepsAndCounts) {
    auto list = Create<TKWList<std::string>>();
    std::vector<int32_t> capacities;
    for (int i = 0; i < 80; ++i) {
        list->Add("x");
        // Records a capacity only when it changes. The steps are 4 up to 12, then 16 up to 76,
        // then a quarter of the capacity: 76 + 19 = 95.
        if (capacities.empty() || capacities.back() != list->GetCapacity()) capacities.push_back(list->GetCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95}));
    // GetList exposes the whole storage, spare slots included: 95 entries for 80 items.
    EXPECT_EQ(list->GetList().size(), 95u);
    list->Clear();
    EXPECT_EQ(list->GetCapacity(), 0);
    // Growing by SetCount allocates exactly what is asked for and fills it with default values,
    // unlike the stepwise growth of Add.
    list->SetCount(10);
    EXPECT_EQ(list->GetCapacity(), 10);
    EXPECT_EQ(list->GetItem(9), "");
    EXPECT_EQ(ErrorOf([&] { list->SetCount(KWMaxListSize + 1); }), "EListError: List count out of bounds (134217728)");
    // The list still holds ten items after the refused SetCount, and a capacity below the count is
    // an error, not a truncation.
    EXPECT_EQ(ErrorOf([&] { list->SetCapacity(5); }), "EListError: List capacity out of bounds (5)");
    EXPECT_EQ(TKWList<int32_t>::CreateAndSetCount(3)->GetItems(), (std::vector<int32_t>{0, 0, 0}));

    std::string text = "keep";
    EXPECT_TRUE(list->TryGetFirst(text));
    EXPECT_EQ(text, "");
    list->Clear();
    text = "keep";
    EXPECT_FALSE(list->TryGetFirst(text));
    EXPECT_EQ(text, "");  // managed values are cleared first
}

TEST(KWList, InconsistentComparisonDoesNotRunOffTheList) {
    IKWListPtr<int32_t> list = CreateKWList<int32_t>();
    for (int i = 0; i < 50; ++i) list->Add(i % 7);
    // Both comparisons contradict themselves, which std::sort would answer with undefined
    // behaviour. The resulting order is open, so only the count is checked.
    list->Sort([](const int32_t&, const int32_t&) { return -1; });
    list->Sort([](const int32_t&, const int32_t&) { return 1; });
    EXPECT_EQ(list->GetCount(), 50);
}

TEST(KWList, KeyedListDuplicatesAndObjects) {
    // raw and list refer to the same object: SetAllowDuplicates is called on the class, the other
    // operations through the interface.
    auto* raw = new TKWList<std::string, int32_t>();
    raw->AfterConstruction();
    IKWKeyedListPtr<std::string, int32_t> list(raw);
    list->AddObject("b", 2);
    list->AddObject("a", 1);
    list->AddObject("b", 3);  // duplicates allowed after creation
    // Applies to later additions only; both "b" entries stay.
    raw->SetAllowDuplicates(false);
    EXPECT_EQ(ErrorOf([&] { list->AddObject("a", 9); }), "Exception: List does not allow duplicates");
    EXPECT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetObjectByItem("b"), 2);
    EXPECT_EQ(list->GetObjectByItem("zz"), 0);
    // An unknown key is appended, while a known one has its object replaced in place, so "a" keeps
    // index 1.
    list->SetObjectByItem("c", 4);
    list->SetObjectByItem("a", 5);
    EXPECT_EQ(list->GetObjects(), (std::vector<int32_t>{2, 5, 3, 4}));
    EXPECT_EQ(list->IndexOfObject(3), 2);
    EXPECT_TRUE(list->ExtractObjects(1, 0).empty());
    // The keys leave with their objects: "a" and the second "b" are gone, which is why the next
    // lookup of "a" fails.
    EXPECT_EQ(list->ExtractObjects(1, 2), (std::vector<int32_t>{5, 3}));
    int32_t object = -1;
    EXPECT_FALSE(list->TryGetObject("a", object));
    EXPECT_TRUE(list->TryExtractObject("c", object));
    EXPECT_EQ(object, 4);

    raw->SetAllowDuplicates(true);
    list->AddObject("a", 1);
    list->AddObject("a", 0);
    list->Sort(TKWComparison<TKWListItem<std::string, int32_t>>{});  // by key, then object
    EXPECT_EQ(list->ExtractList(),
              (std::vector<TKWListItem<std::string, int32_t>>{{"a", 0}, {"a", 1}, {"b", 2}}));
    EXPECT_EQ(list->GetList().size(), 0u);
}

TEST(KWSortedList, KeepsKeyOrderAndFindsNeighbours) {
    IKWSortedListPtr<int32_t, std::string> list = CreateKWSortedList<int32_t, std::string>();
    list->AddObject(5, "five");
    list->AddObject(1, "one");
    list->AddObject(3, "three");
    EXPECT_EQ(list->GetItems(), (std::vector<int32_t>{1, 3, 5}));
    struct TCase {
        int32_t Key, Prev, Next;
    };
    // Against 1 3 5 the neighbours are strict, so an exact match is skipped: key 3 gives 0 and 2,
    // not 1. With no neighbour on that side the result is -1.
    for (const TCase& c : {TCase{4, 1, 2}, TCase{5, 1, -1}, TCase{0, -1, 0}, TCase{1, -1, 1}, TCase{3, 0, 2}, TCase{6, 2, -1}}) {
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(list->IndexOfPrev(c.Key), c.Prev);
        EXPECT_EQ(list->IndexOfNext(c.Key), c.Next);
    }
    int32_t index;
    // index is left unset on purpose of the check: a sorted list writes the insertion point even
    // on a miss, and 4 belongs before the 5 at index 2.
    EXPECT_FALSE(list->Find(4, index));
    EXPECT_EQ(index, 2);  // the insertion point
    EXPECT_EQ(list->AddObject(3, "another three"), 1);  // before the equal one
    EXPECT_EQ(list->GetObject(2), "three");
    EXPECT_EQ(list->GetObjectByItem(3), "another three");
    std::vector<int32_t> keys;
    for (auto e = list->GetEnumerator(); e.MoveNext();) keys.push_back(e.GetCurrent().FItem);
    EXPECT_EQ(keys, (std::vector<int32_t>{1, 3, 3, 5}));

    IKWSortedListPtr<int32_t, int32_t> empty = CreateKWSortedList<int32_t, int32_t>();
    EXPECT_EQ(empty->IndexOfPrev(1), -1);
    EXPECT_EQ(empty->IndexOfNext(1), -1);
}

// Counts its own destruction.
struct TTracked {
    explicit TTracked(int& ADestroyed) : FDestroyed(ADestroyed) {}
    ~TTracked() { ++FDestroyed; }
    // A reference, so the counter must outlive every object that points to it.
    int& FDestroyed;
};

TEST(KWObjectList, OwnerFreesRemovedObjectsButNotExtractedOnes) {
    int destroyed = 0;
    {
        // The inner scope ends the list before the last check. Six objects are made in all: one is
        // deleted by the caller, three by the list's calls and two with the list.
        auto list = Create<TKWObjectList<TTracked>>(otOwner);
        for (int i = 0; i < 5; ++i) list->Add(new TTracked(destroyed));
        TTracked* first = list->ExtractFirst();
        EXPECT_EQ(destroyed, 0);
        delete first;
        list->Delete(0);
        EXPECT_EQ(destroyed, 2);
        TTracked* same = list->GetItem(0);
        list->SetItem(0, same);  // the same object again stays alive
        EXPECT_EQ(destroyed, 2);
        list->SetItem(0, new TTracked(destroyed));
        EXPECT_EQ(destroyed, 3);
        EXPECT_EQ(list->Remove(list->Last()), 2);
        EXPECT_EQ(destroyed, 4);
    }
    EXPECT_EQ(destroyed, 6);  // the last two go with the list

    destroyed = 0;
    // Lives on the stack, so a list that deleted it would be freeing memory that never came from
    // new. Its own destructor runs after the check on the counter.
    TTracked kept(destroyed);
    {
        auto list = Create<TKWObjectList<TTracked>>(otNotOwner);
        list->Add(&kept);
        list->Delete(0);
    }
    EXPECT_EQ(destroyed, 0);
}

TEST(KWObjectList, KeyedOwnerFreesReplacedAndDeletedObjects) {
    int destroyed = 0;
    {
        auto list = Create<TKWObjectList<TGUID, TTracked>>();
        const TGUID a = TGUID::NewGuid(), b = TGUID::NewGuid();
        list->AddObject(a, new TTracked(destroyed));
        list->AddObject(b, new TTracked(destroyed));
        // Replacing frees the old object, although no ownership argument was given at creation.
        // Storing the same pointer again below must not free it, or the list would keep a dangling
        // one.
        list->SetObjectByItem(a, new TTracked(destroyed));
        EXPECT_EQ(destroyed, 1);
        list->SetObject(0, list->GetObject(0));
        EXPECT_EQ(destroyed, 1);
        // Extraction hands ownership to the caller, who has to delete.
        delete list->ExtractObjectByItem(b);
        EXPECT_EQ(destroyed, 2);
        list->Delete(0);
        EXPECT_EQ(destroyed, 3);
        list->AddObject(a, new TTracked(destroyed));
    }
    EXPECT_EQ(destroyed, 4);
}

TEST(KWStringList, SetItemsConvertsUtf16) {
    IKWStringListPtr strings = Create<TKWStringList, IKWStringList>();
    strings->SetItems(std::vector<std::u16string>{u"Gr\u00fc\u00dfe", u"x"});
    // The literal is split before the "e" because a hex escape takes in all following hex digits,
    // and e is one.
    EXPECT_EQ(strings->GetItems(), (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e", "x"}));
    IKWTextListPtr texts = Create<TKWTextList, IKWTextList>();
    texts->SetItems(std::vector<std::string>{"a", "b", "c"});
    // SetItems replaces the contents instead of appending to them.
    texts->SetItems(std::vector<std::string>{"z"});
    EXPECT_EQ(texts->GetItems(), (std::vector<std::string>{"z"}));
    EXPECT_TRUE(texts.Query<IKWList<std::string>>());
    EXPECT_FALSE(texts.Query<IKWStringList>());
}

TEST(KWList, ThreadsShareOneListWithoutLosingItems) {
    IKWListPtr<int32_t> list = CreateKWList<int32_t>();
    list->Add(0);  // index 0: a counter changed by index under the caller's lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1; i <= 200; ++i) {
                // The counter at index 0 also runs through 1 to 200 and can briefly pass for an
                // offered value. No value is lost through that: the first offer of 1 meets a
                // counter of 0, and by the last offer of i from 2 up, all eight threads have
                // counted i - 1 times, so the counter is at least 8 * (i - 1), which is above i.
                list->AddIfNotExists(i);  // every thread offers the same values
                list->Add(1000 + t);
                // Reading and writing back are two calls, so the lock has to span both or
                // increments would get lost. Index 0 stays put because the threads only append.
                list->Lock();
                list->SetItem(0, list->GetItem(0) + 1);
                list->Unlock();
            }
        });
    for (auto& th : threads) th.join();
    std::vector<int32_t> items = list->GetItems();
    EXPECT_EQ(items[0], 8 * 200);
    std::map<int32_t, int> counts;
    // Skips the counter at index 0. What remains is 200 shared values, once each, and eight thread
    // marks, 200 times each.
    for (size_t i = 1; i < items.size(); ++i) ++counts[items[i]];
    EXPECT_EQ(counts.size(), 200u + 8u);
    for (auto& [value, n] : counts) EXPECT_EQ(n, value >= 1000 ? 200 : 1) << value;
}

}  // namespace
}  // namespace kw
