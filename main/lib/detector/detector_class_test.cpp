/*
 * Checks the class-name hash against fixed values and the registry's keying, replacement and
 * lookup.
 */
#include "main/lib/detector/detector_class.h"

#include <gtest/gtest.h>

namespace kwlib {
namespace {

TEST(DetectorClassId, Fnv1OverSignedBytes) {
    // The static assertion also proves that the hash can be evaluated at compile time.
    static_assert(DetectorClassId("AlarmDetectorIO") == 0xF2F5CCC6u);
    EXPECT_EQ(DetectorClassId("AlarmDetectorIO"), 4076195014u);
    EXPECT_EQ(DetectorClassId(""), 0x811C9DC5u);
    // FNV-1 (multiply, then xor) of "a": (2166136261 * 16777619) ^ 0x61.
    EXPECT_EQ(DetectorClassId("a"), ((2166136261u * 16777619u) ^ 0x61u));
    // Bytes above 127 are taken as signed: the xor brings in the sign extension.
    EXPECT_EQ(DetectorClassId("\xE9"), ((2166136261u * 16777619u) ^ 0xFFFFFFE9u));
}

TEST(CDetectorClassRegistry, StoresUnderTheHashAndReplaces) {
    CDetectorClassRegistry registry;
    int created = 0;
    auto first = registry.Register(
        [&](const CGuid&, bool) -> std::shared_ptr<AAlarmDetectorBase> { ++created; return nullptr; }, true, 3,
        "AlarmDetectorIO", kAlarmDetectorIOVersion);
    EXPECT_EQ(first->ClassId(), 0xF2F5CCC6u);
    EXPECT_EQ(first->ClassName(), "AlarmDetectorIO");
    EXPECT_EQ(first->Version(), 0x20000);
    EXPECT_TRUE(first->BuiltIn());
    EXPECT_EQ(first->InstanceLimit(), 3);
    // The factory returns null on purpose; only the call itself is counted.
    first->GetFactory()(CGuid(), false);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(registry.Find(0xF2F5CCC6u), first);

    // The same name hashes to the same id, so this replaces the first entry and the size stays 1.
    // The null factory becomes an empty std::function, which throws if called, so the test only
    // checks that it is empty.
    auto second = registry.Register(nullptr, false, 1, "AlarmDetectorIO", 1);
    EXPECT_EQ(registry.Find(0xF2F5CCC6u), second);
    EXPECT_FALSE(second->GetFactory());  // an empty factory stays empty
    EXPECT_EQ(registry.All().size(), 1u);
    EXPECT_EQ(registry.Find(1), nullptr);
}

}  // namespace
}  // namespace kwlib
