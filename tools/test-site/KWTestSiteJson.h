#pragma once
// The JSON form of a data tree, so that a person can write a site description by hand.
//
// JSON to tree: an object becomes a tree of named items, an array a tree of unnamed items, a
// string a text item, true/false a Boolean, an integer an Int32 (an Int64 beyond its range) and
// any other number a Double. Tree to JSON writes Booleans, integers, doubles, strings, texts,
// GUIDs (as their braced text), UTC times (as integers) and nested trees; a nested tree whose
// items are all unnamed is written as an array, and an empty one as an array when the caller's
// predicate names it a list (the JSON form cannot otherwise tell "[]" from "{}"). Other item
// types (raw data, arrays) have no JSON form and are refused.

#include <functional>
#include <string>
#include <string_view>

#include "common/KWData.h"

namespace kw::testing {

KW_DECLARE_EXCEPTION(EKWJson, Exception);

// Raises EKWJson with the line and column of the first fault. Duplicate keys, trailing text and
// nesting deeper than the tree reader accepts are faults.
IKWDataPtr JsonToKWData(std::string_view AText);

// The key path of an empty nested tree ("Servers[0].Cameras") -> whether it is a list.
using TKWJsonIsList = std::function<bool(const std::string& APath)>;
// Two-space indented JSON, keys in tree order; raises EKWJson for an item without a JSON form.
std::string KWDataToJson(const IKWDataPtr& AData, const TKWJsonIsList& AIsList = nullptr);

}  // namespace kw::testing
