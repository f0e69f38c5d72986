/*
 * Checks how single-value items read, write, copy, reset and describe themselves, mostly through a
 * record that holds one item. The conversion tests are tables: RunTable puts each case's value
 * into a tree, reads it into a new record and compares the value, the is-set flag and the standard
 * error output. The later tests cover what a table cannot show, such as shared byte blocks, deep
 * copies of trees, limits that travel with a copy, and values whose object is absent.
 */
#include "main/lib/base/fairy/fairy_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/base/fairy/fairy_types.h"

namespace kwlib {
namespace {

using test::OneItem;
using test::Show;

// Compared as a whole, line break included. The 114 is a literal that CFairySimpleItem passes to
// FairyAssertionFailed, so it does not move when the header is edited.
const char* const kSimpleLine = "------------> ASSERTION FAILED at main/lib/base/fairy/fairy_base:114 : changed is false!\n";
// Limited items report a failed conversion with a text of their own, so the tables take the
// expected line as an argument.
const char* const kLimitedLine = "------------> ASSERTION FAILED at main/lib/base/fairy/fairy_types:66 : contains is false!\n";

using PutFn = std::function<void(CData&, Token)>;

// The type of v picks the CData::Add overload and with it the type tag stored in the tree, so
// callers spell out int8_t, int16_t and so on.
template <class V>
PutFn Put(V v) {
    return [v](CData& t, Token k) { t.Add(k, v); };
}
PutFn PutText(const char* s) {
    // The std::string is built when the function runs; the lambda itself keeps just the pointer,
    // which suits the literals used here.
    return [s](CData& t, Token k) { t.Add(k, std::string(s)); };
}
// Times need their own helper because a plain int64_t given to Add would be stored as an integer.
PutFn PutTime(int64_t ms) {
    return [ms](CData& t, Token k) { t.AddTime(k, ms); };
}

// Fails and Ignored both leave the item untouched; they differ in that Fails also prints the
// failure line.
enum class Outcome { Takes, Fails, Ignored };

template <class T>
struct Case {
    const char* label;
    PutFn put;
    Outcome outcome;
    // Stays at its zero value in rows that take nothing, where it is not compared.
    T expected{};
};

template <class T>
std::string Text(const T& v) {
    if constexpr (std::is_same_v<T, CGuid>)
        return v.ToString();
    else if constexpr (std::is_same_v<T, std::vector<signed char>>) {
        std::string s;
        // to_string promotes the signed char to int, so -2 is shown as a number and not as a
        // character.
        for (auto e : v) s += std::to_string(e) + " ";
        return s;
    } else
        return testing::PrintToString(v);
}

template <class T>
bool Same(const T& a, const T& b) {
    // Plain equality would call NaN unequal to itself and -0.0 equal to 0.0; the tables need the
    // opposite in both cases.
    if constexpr (std::is_floating_point_v<T>)
        return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
    else
        return a == b;
}

// Reads every case into a fresh record and checks value, flag and the standard error output.
template <class Item, class T, class... Args>
void RunTable(const std::vector<Case<T>>& cases, const char* failLine, T initial, Args... more) {
    // A new record per case keeps the is-set flag of one row from leaking into the next, as no
    // item method clears it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The initial value is also the item's default; further arguments follow it, which for
        // limited items are minimum and maximum.
        OneItem<Item> record(initial, more...);
        CData tree;
        c.put(tree, tk::Value);
        // The capture covers the read alone and ends before the checks, so a failed check cannot
        // mix its own output into err.
        testing::internal::CaptureStderr();
        record.FromCData(tree);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.outcome == Outcome::Takes) {
            EXPECT_TRUE(record.item.IsSet());
            EXPECT_TRUE(Same(record.item.value, c.expected)) << Text(record.item.value);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_FALSE(record.item.IsSet());
            // A refused value must leave the old one in place, not a zero or a half-converted
            // result.
            EXPECT_TRUE(Same(record.item.value, initial)) << Text(record.item.value);
            EXPECT_EQ(err, c.outcome == Outcome::Fails ? failLine : "");
        }
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto T_ = Outcome::Takes;
constexpr auto F_ = Outcome::Fails;
constexpr auto I_ = Outcome::Ignored;

TEST(FairySimpleItem, BoolConversions) {
    // The start value is true, so for rows expecting true the is-set flag is what proves that the
    // value was taken. Text must match a whole word or digit regardless of case, any nonzero
    // number is true, and NaN counts as nonzero. The last row stores under another key and so
    // prints nothing.
    RunTable<CFairySimpleItem<bool>, bool>(
        {
            {"text true", PutText("true"), T_, true},
            {"text Yes", PutText("Yes"), F_},
            {"text 0", PutText("0"), T_, false},
            {"empty text", PutText(""), F_},
            {"text FaLsE", PutText("FaLsE"), T_, false},
            {"text 1", PutText("1"), T_, true},
            {"text 2", PutText("2"), F_},
            {"bool false", Put(false), T_, false},
            {"int8 0", Put(int8_t{0}), T_, false},
            {"int16 -3", Put(int16_t{-3}), T_, true},
            {"int64 2^40", Put(int64_t{1} << 40), T_, true},
            {"double 0.0", Put(0.0), T_, false},
            {"double NaN", Put(kNaN), T_, true},
            {"time", PutTime(5), F_},
            {"missing key", [](CData& t, Token) { t.Add(tk::Name, true); }, I_},
        },
        kSimpleLine, true);
}

TEST(FairySimpleItem, SignedCharConversions) {
    // The start value 99 is expected by no row, so a take is always visible. Integers of every
    // width are accepted when they lie in -128 to 127. Doubles are tested before truncation: -7.9
    // becomes -7, while 127.5 fails even though 127 would fit. Text skips blanks and stops at the
    // first non-digit, so " 42x" is 42.
    RunTable<CFairySimpleItem<signed char>, signed char>(
        {
            {"int64 200", Put(int64_t{200}), F_},
            {"int64 -128", Put(int64_t{-128}), T_, -128},
            {"int32 127", Put(int32_t{127}), T_, 127},
            {"int16 128", Put(int16_t{128}), F_},
            {"int8 -5", Put(int8_t{-5}), T_, -5},
            {"bool true", Put(true), T_, 1},
            {"double -7.9", Put(-7.9), T_, -7},
            {"double 127.5", Put(127.5), F_},
            {"double NaN", Put(kNaN), F_},
            {"text ' 42x'", PutText(" 42x"), T_, 42},
            {"text 128", PutText("128"), F_},
            {"text without digits", PutText("-"), F_},
        },
        kSimpleLine, static_cast<signed char>(99));
}

TEST(FairySimpleItem, IntConversions) {
    // Goes through the tree's 32-bit read, which differs from the signed char table: int8 and
    // int16 are refused even for the value 3, while int64 is accepted when it fits. That makes
    // -2^31 good and 2^31 one too large.
    RunTable<CFairySimpleItem<int>, int>(
        {
            {"double 2147483647.0", Put(2147483647.0), T_, 2147483647},
            {"double 2147483647.5", Put(2147483647.5), F_},
            {"double -2147483648.0", Put(-2147483648.0), T_, std::numeric_limits<int>::min()},
            {"double -7.9", Put(-7.9), T_, -7},
            {"double NaN", Put(kNaN), F_},
            {"int8", Put(int8_t{3}), F_},
            {"int16", Put(int16_t{3}), F_},
            {"int64 2^31", Put(int64_t{1} << 31), F_},
            {"int64 -2^31", Put(-(int64_t{1} << 31)), T_, std::numeric_limits<int>::min()},
            {"bool true", Put(true), T_, 1},
            {"text '-12abc'", PutText("-12abc"), T_, -12},
            {"text +7", PutText("+7"), T_, 7},
            {"text 2147483648", PutText("2147483648"), F_},
            {"text abc", PutText("abc"), F_},
            {"guid", [](CData& t, Token k) { t.Add(k, new CGuid); }, F_},
        },
        kSimpleLine, 99);
}

TEST(FairySimpleItem, LongLongConversions) {
    RunTable<CFairySimpleItem<long long>, long long>(
        {
            {"double 2^63", Put(9223372036854775807.0), F_},
            {"double -2^63", Put(-9223372036854775808.0), T_, std::numeric_limits<long long>::min()},
            {"double -2.5", Put(-2.5), T_, -2},
            {"int8", Put(int8_t{1}), F_},
            {"int16", Put(int16_t{1}), F_},
            {"int32", Put(int32_t{1}), F_},
            {"int64", Put(int64_t{-1} << 40), T_, -(1LL << 40)},
            {"bool false", Put(false), T_, 0},
            {"text max", PutText("9223372036854775807"), T_, std::numeric_limits<long long>::max()},
            {"text max+1", PutText("9223372036854775808"), F_},
        },
        kSimpleLine, 99LL);
}

TEST(FairySimpleItem, DoubleConversions) {
    // Text is read as an integer first, so its fraction is lost: "2.5" gives 2.0. A stored double
    // is taken unchanged, with NaN, infinity and the sign of -0.0 kept. 2^53+1 has no exact double
    // and rounds to 2^53.
    RunTable<CFairySimpleItem<double>, double>(
        {
            {"int32 -5", Put(int32_t{-5}), T_, -5.0},
            {"text -3.75", PutText("-3.75"), T_, -3.0},
            {"text 2.5", PutText("2.5"), T_, 2.0},
            {"double -0.0", Put(-0.0), T_, -0.0},
            {"double NaN", Put(kNaN), T_, kNaN},
            {"double -inf", Put(-std::numeric_limits<double>::infinity()), T_, -std::numeric_limits<double>::infinity()},
            {"int8 -1", Put(int8_t{-1}), T_, -1.0},
            {"int64 2^53+1", Put((int64_t{1} << 53) + 1), T_, 9007199254740992.0},
            {"bool true", Put(true), T_, 1.0},
            {"text abc", PutText("abc"), F_},
            {"time", PutTime(1), F_},
        },
        kSimpleLine, 99.5);
}

TEST(FairySimpleItem, GuidAndByteArrayConversions) {
    const CGuid g("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    RunTable<CFairySimpleItem<CGuid>, CGuid>(
        {
            {"guid", [g](CData& t, Token k) { t.Add(k, new CGuid(g)); }, T_, g},
            {"braced text", PutText("{01234567-89AB-CDEF-0123-456789ABCDEF}"), T_, g},
            {"empty text", PutText(""), T_, CGuid()},
            {"int32", Put(int32_t{1}), F_},
        },
        kSimpleLine, CGuid::Create());

    using Bytes = std::vector<signed char>;
    // A 16-bit array is narrowed to its low bytes instead of being refused: 0x1FF gives 0xFF, read
    // as -1, and 0x80 gives -128. Text never becomes bytes, so "12" fails.
    RunTable<CFairySimpleItem<Bytes>, Bytes>(
        {
            {"int8 array", [](CData& t, Token k) { t.Add(k, new CInt8Array{1, -2}); }, T_, Bytes{1, -2}},
            {"int16 array, low bytes",
             [](CData& t, Token k) { t.Add(k, new CInt16Array{0x1FF, -2, 0x80, 0x7F}); }, T_, Bytes{-1, -2, -128, 127}},
            {"empty int16 array", [](CData& t, Token k) { t.Add(k, new CInt16Array); }, T_, Bytes{}},
            {"text", PutText("12"), F_},
        },
        kSimpleLine, Bytes{9});
}

TEST(FairySimpleItem, LimitedIntConversions) {
    // The item has default 16 and limits 8 to 256, both ends included. A value that converts but
    // lies outside is dropped silently; one that does not convert prints the line. The double
    // 100.9 becomes 100, and the int8 9 fails although it is in range, because the 32-bit read
    // refuses its type.
    RunTable<CFairyLimitedNumericItem<int>, int>(
        {
            {"int32 300 dropped", Put(int32_t{300}), I_},
            {"int32 7 dropped", Put(int32_t{7}), I_},
            {"int32 8", Put(int32_t{8}), T_, 8},
            {"int32 256", Put(int32_t{256}), T_, 256},
            {"double 100.9", Put(100.9), T_, 100},
            {"text 20", PutText("20"), T_, 20},
            {"text without digits", PutText("x"), F_},
            {"int8", Put(int8_t{9}), F_},
        },
        kLimitedLine, 16, 8, 256);
    // NaN converts but lies within no limits, so it is dropped without a line, just like 1.5.
    RunTable<CFairyLimitedNumericItem<double>, double>(
        {
            {"NaN dropped", Put(kNaN), I_},
            {"0.5", Put(0.5), T_, 0.5},
            {"1.5 dropped", Put(1.5), I_},
        },
        kLimitedLine, 0.25, 0.0, 1.0);
}

TEST(FairySimpleItem, ObjectlessValuesRaiseUnknownIndex) {
    // Builds a tree whose Value item carries a type tag but a null object. The Name item in front
    // puts it at position 1, the index the exception has to report.
    auto objectless = [](CData::EType type) {
        CData tree;
        tree.Add(tk::Name, int32_t{1});
        CData::CValue v;
        if (type == CData::dtGuid) v.AssignGuid(nullptr);
        if (type == CData::dtInt8Array) v.AssignInt8Array(nullptr);
        tree.AddItem(tk::Value, std::move(v));
        return tree;
    };
    OneItem<CFairySimpleItem<CGuid>> guid;
    try {
        guid.FromCData(objectless(CData::dtGuid));
        FAIL() << "no exception";
    } catch (const CDataException& e) {
        EXPECT_STREQ(e.what(), "Exception - Unknown index: 1");
    }
    OneItem<CFairySimpleItem<std::vector<signed char>>> bytes;
    EXPECT_THROW(bytes.FromCData(objectless(CData::dtInt8Array)), CDataException);
    // The exception leaves the read before the value is assigned or the flag marked.
    EXPECT_FALSE(bytes.item.IsSet());
}

TEST(FairySimpleItem, ByteBlockIsSharedWithTheTree) {
    OneItem<CFairySimpleItem<CBinDataRef>> record;
    CData tree;
    auto block = std::make_shared<CBinData>("abc", 3);
    tree.Add(tk::Value, block);
    record.FromCData(tree);
    // Comparing addresses shows that reading, and below also writing, passes on the same block and
    // makes no copy of its bytes.
    EXPECT_EQ(record.item.value.get(), block.get());
    EXPECT_TRUE(record.item.IsSet());
    CData out = record.ToCData();
    EXPECT_EQ(out.At(0).value.GetBinary().get(), block.get());

    // Anything but a block is ignored without a line.
    OneItem<CFairySimpleItem<CBinDataRef>> other;
    testing::internal::CaptureStderr();
    // For byte blocks a value of another type counts as Missing and not as Failed, which is why no
    // line is printed.
    other.FromCData(test::TreeWith([](CData& t, Token k) { t.Add(k, int32_t{1}); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(other.item.IsSet());
    EXPECT_EQ(other.item.value, nullptr);
}

TEST(FairySimpleItem, CopyResetAndDescription) {
    OneItem<CFairySimpleItem<int>> noDefault;
    noDefault.item.value = 5;
    // Without a default Reset returns at once: the 5 stays and the flag is not marked.
    noDefault.Reset();
    EXPECT_EQ(noDefault.item.value, 5);  // nothing to reset to
    EXPECT_FALSE(noDefault.item.IsSet());
    CData blank;
    // The description is written even without a default and then shows the zero value.
    noDefault.item.ToCDataBlank(tk::Value, blank);
    EXPECT_EQ(Show(blank), "{Value:{Default:0}}");

    OneItem<CFairySimpleItem<int>> withDefault(7);
    withDefault.item.value = 1;
    // Takes the 1 but not the default 7, so HasDefault stays false until the copy below asks for
    // it.
    noDefault.item.CopyFrom(withDefault.item, false);
    EXPECT_EQ(noDefault.item.value, 1);
    EXPECT_FALSE(noDefault.item.HasDefault());
    noDefault.item.CopyFrom(withDefault.item, true);
    EXPECT_TRUE(noDefault.item.HasDefault());
    EXPECT_EQ(noDefault.item.Default(), 7);
    EXPECT_FALSE(noDefault.item.IsSet());  // copies never set
    // The reset now has the copied 7 to restore, and unlike a copy it marks the item set.
    noDefault.Reset();
    EXPECT_EQ(noDefault.item.value, 7);
    EXPECT_TRUE(noDefault.item.IsSet());

    // An item of another kind is not copied.
    OneItem<CFairySimpleItem<double>> other(2.0);
    // The dynamic_cast to the int item fails for a double item, so neither the value nor the
    // default comes over.
    withDefault.item.CopyFrom(other.item, true);
    EXPECT_EQ(withDefault.item.value, 1);

    CData typed = withDefault.ToCData();
    ASSERT_EQ(typed.Count(), 1);
    EXPECT_EQ(typed.At(0).value.GetType(), CData::dtInt32);
    // The stored type follows the field type even for a small value like 3. It has to, because the
    // 64-bit read refuses an int32 and the value could not be read back.
    EXPECT_EQ(OneItem<CFairySimpleItem<long long>>(3LL).ToCData().At(0).value.GetType(), CData::dtInt64);
    EXPECT_EQ(OneItem<CFairySimpleItem<signed char>>(static_cast<signed char>(3)).ToCData().At(0).value.GetType(),
              CData::dtInt8);
}

TEST(FairyLimitedNumericItem, CopyTakesLimitsThenValueWithinThem) {
    OneItem<CFairyLimitedNumericItem<int>> target(16, 8, 256);
    OneItem<CFairyLimitedNumericItem<int>> source(1, 0, 4);
    source.item.value = 2;
    // 2 lies outside [8,256], but the copied limits [0,4] come first, so it is taken.
    target.item.CopyFrom(source.item, true);
    EXPECT_EQ(target.item.Minimum(), 0);
    EXPECT_EQ(target.item.Maximum(), 4);
    EXPECT_EQ(target.item.value, 2);
    EXPECT_EQ(target.item.Default(), 1);

    OneItem<CFairyLimitedNumericItem<int>> wide(50, 0, 1000);
    wide.item.value = 500;
    // Without the default the limits do not travel either, so the target judges 500 by its own 0
    // to 4.
    target.item.CopyFrom(wide.item, false);  // 500 outside [0,4]: nothing
    EXPECT_EQ(target.item.value, 2);
    target.item.CopyFrom(wide.item, true);  // limits first, then 500 fits
    EXPECT_EQ(target.item.value, 500);

    OneItem<CFairyLimitedNumericItem<int>> narrow(5, 4, 6);
    narrow.item.value = 5;
    OneItem<CFairyLimitedNumericItem<int>> far(1000, 100, 2000);
    far.item.value = 3000;  // assigned outside its own limits
    // 3000 is above the copied maximum of 2000 and is refused, and the default 1000 does not
    // follow either. Value and default stay 5, now below the new minimum of 100.
    narrow.item.CopyFrom(far.item, true);  // only the limits
    EXPECT_EQ(narrow.item.Minimum(), 100);
    EXPECT_EQ(narrow.item.value, 5);
    EXPECT_EQ(narrow.item.Default(), 5);

    CData blank;
    far.item.ToCDataBlank(tk::Value, blank);
    EXPECT_EQ(Show(blank), "{Value:{Default:1000,Minimum:100,Maximum:2000}}");
}

TEST(FairyStringItem, ReadsMarkSetEvenWithoutText) {
    OneItem<CStringItem> reader("initial");
    // The text goes under Name while the item looks for Value. A string item is marked set by the
    // read itself, where a simple item would stay unset.
    reader.FromCData(test::TreeWith([](CData& t, Token) { t.Add(tk::Name, std::string("x")); }));
    EXPECT_TRUE(reader.item.IsSet());
    EXPECT_EQ(reader.item.value, "initial");

    OneItem<CStringItem> target("other");
    // Works because of that flag: the reader counts as set, so its untouched "initial" replaces
    // "other".
    target.CopyIfSet(reader);
    EXPECT_EQ(target.item.value, "initial");

    // A value that is not text leaves the string alone; the int32 4 is not turned into "4".
    reader.FromCData(test::TreeWith([](CData& t, Token k) { t.Add(k, int32_t{4}); }));
    EXPECT_EQ(reader.item.value, "initial");
    reader.FromCData(test::TreeWith([](CData& t, Token k) { t.Add(k, std::string("new")); }));
    EXPECT_EQ(reader.item.value, "new");

    OneItem<CStringItem> fresh("d");
    // Set returns the item itself, so calls can be chained, and it marks the item set, which
    // assigning value does not.
    EXPECT_EQ(&fresh.item.Set("s"), &fresh.item);
    EXPECT_TRUE(fresh.item.IsSet());
    CData blank;
    // A string item adds nothing to the description, not even its default.
    fresh.item.ToCDataBlank(tk::Value, blank);
    EXPECT_TRUE(blank.Empty());
    fresh.Reset();
    EXPECT_EQ(fresh.item.value, "d");
}

TEST(FairyTimeItem, AcceptsTimeTextAndDouble) {
    struct TimeCase {
        const char* label;
        PutFn put;
        bool taken;
        int64_t expected;
    };
    // Time, text and double are accepted. Text counts by its leading integer, so " 1234ms" is
    // 1234, and -2.7 is cut to -2. NaN and 1e300 have no 64-bit value, and an int32 is not taken
    // although 5 would fit.
    const TimeCase cases[] = {
        {"time", PutTime(1700000000123), true, 1700000000123},
        {"decimal text", PutText(" 1234ms"), true, 1234},
        {"text without digits", PutText("soon"), false, 0},
        {"double -2.7", Put(-2.7), true, -2},
        {"double NaN", Put(kNaN), false, 0},
        {"double 1e300", Put(1e300), false, 0},
        {"int32", Put(int32_t{5}), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OneItem<CTUTCTime> record(int64_t{42});
        testing::internal::CaptureStderr();
        record.FromCData(test::TreeWith(c.put));
        // Time items stay silent when they refuse a value, so this holds for every row, taken or
        // not.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(record.item.IsSet(), c.taken);
        // 42 is the default given to the constructor and must survive a refused read.
        EXPECT_EQ(record.item.value, c.taken ? c.expected : 42);
    }
    OneItem<CTUTCTime> t(int64_t{42});
    // The value is written with the tree's time type, shown as t:, and not as a plain integer.
    EXPECT_EQ(Show(t.ToCData()), "{Value:t:42}");
    CData blank;
    t.item.ToCDataBlank(tk::Value, blank);
    EXPECT_EQ(Show(blank), "{Value:{Default:t:42}}");
}

TEST(FairyTreeItem, CopiesAreDistinctTrees) {
    CData def;
    def.Add(tk::Width, int32_t{1});
    OneItem<CFairyCData> a(def);
    OneItem<CFairyCData> b;
    // The record copy makes a new tree with the same content, so the edit of b below cannot reach
    // a.
    b.CopyFrom(a);
    EXPECT_NE(a.item.value.get(), b.item.value.get());
    EXPECT_EQ(Show(*b.item.value), "{Width:1}");
    b.item.value->Add(tk::Height, int32_t{2});
    EXPECT_EQ(Show(*a.item.value), "{Width:1}");
    // b was built without a default; the {Width:1} it returns to came from a with the copy above.
    // The Height added to its value is gone.
    b.Reset();
    EXPECT_EQ(Show(*b.item.value), "{Width:1}");
    // Reset has to copy the default, as later edits of the value would otherwise change what the
    // next Reset restores.
    EXPECT_NE(b.item.value.get(), &b.item.Default());

    CData source;
    source.AddData(tk::Value)->Add(tk::Name, std::string("n"));
    a.FromCData(source);
    EXPECT_TRUE(a.item.IsSet());
    EXPECT_EQ(Show(*a.item.value), "{Name:\"n\"}");
    // Edits the source after the read, which would show in the item if it had kept the source's
    // own nested tree.
    source.GetDataAt(0)->Add(tk::Width, int32_t{3});
    EXPECT_EQ(Show(*a.item.value), "{Name:\"n\"}");  // a deep copy

    CData treeless;
    CData::CValue v;
    // The item has the nested-tree type but no tree behind it, and the read raises instead of
    // treating the key as missing.
    v.AssignData(nullptr);
    treeless.AddItem(tk::Value, std::move(v));
    EXPECT_THROW(a.FromCData(treeless), CDataException);
}

}  // namespace
}  // namespace kwlib
