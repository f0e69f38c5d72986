#pragma once
// Helper of the tests that hold an object keeping its own values against a reference built from
// the library's guarded holders: both must come out of every step alike.

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "clientcommon/managers/KWPackedValues.h"
#include "common/KWData.h"

namespace kw::testing {

// What an object's saved tree is compared by (a test may leave out what only one side writes).
using TKWSavedBytes = std::function<std::vector<uint8_t>(TKWPackedCustomKWDataObject&)>;

// Runs each step on both and expects the same outcome: both throw the same, or neither does, and
// both then save the same bytes and are empty alike. The steps: fresh, loaded twice (over a full
// tree first, so that every value ATree lacks is reset, not left unset), compared with ATree, a
// full tree, the object's own save and an empty tree, reset to default, and loaded if given.
inline void ExpectSameAsReference(TKWPackedCustomKWDataObject& AObject, TKWPackedCustomKWDataObject& AReference,
                                  const IKWDataPtr& ATree, const std::function<IKWDataPtr()>& AFull,
                                  const TKWSavedBytes& ASaved) {
    auto same = [&](const char* AStep, auto&& AWork) {
        SCOPED_TRACE(AStep);
        std::string thrown, expected;
        try {
            AWork(AObject);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        try {
            AWork(AReference);
        } catch (const std::exception& e) {
            expected = e.what();
        }
        EXPECT_EQ(thrown, expected);
        EXPECT_EQ(ASaved(AObject), ASaved(AReference));
        EXPECT_EQ(AObject.IsEmpty(), AReference.IsEmpty());
    };
    same("fresh", [](auto&) {});
    for (const IKWDataPtr& load : {AFull(), ATree}) same("load", [&](auto& A) { A.LoadFromKWData(load); });
    for (const IKWDataPtr& other : {ATree, AFull(), AObject.SaveToKWData(), CreateKWData()}) {
        bool equal = false, expected = false;
        same("compare", [&](auto& A) { (&A == &AReference ? expected : equal) = A.IsEqualWithKWData(other); });
        EXPECT_EQ(equal, expected);
    }
    same("default", [](auto& A) { A.SetToDefault(); });
    bool given = false, expected = false;
    same("given", [&](auto& A) { (&A == &AReference ? expected : given) = A.LoadFromKWDataIfGiven(ATree); });
    EXPECT_EQ(given, expected);
}

}  // namespace kw::testing
