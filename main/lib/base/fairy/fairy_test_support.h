// Helpers shared by the fairy tests: a one-line text form of a tree and the record fixtures.
#pragma once

#include <cstdio>
#include <string>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/fairy/fairy_refdata.h"

namespace kwlib::test {

inline std::string Show(const CData& tree);

// Keys by name (unnamed items show the value alone); values tagged where the type is not
// plain: 32-bit integers bare, i8:/i16: for short integers, L for 64-bit, d for doubles,
// t: for times, quoted texts, i8[..]/i16[..] for arrays, {..} for trees.
inline std::string ShowValue(const CData::CValue& v) {
    char buf[64];
    switch (v.GetType()) {
        case CData::dtBool: return v.GetBool() ? "true" : "false";
        case CData::dtInt8: return "i8:" + std::to_string(v.GetInt8());
        case CData::dtInt16: return "i16:" + std::to_string(v.GetInt16());
        case CData::dtInt32: return std::to_string(v.GetInt32());
        case CData::dtInt64: return std::to_string(v.GetInt64()) + "L";
        case CData::dtDouble: std::snprintf(buf, sizeof buf, "%gd", v.GetDouble()); return buf;
        case CData::dtString: return "\"" + v.GetString() + "\"";
        case CData::dtTime: return "t:" + std::to_string(v.GetTime());
        case CData::dtGuid: return v.GetGuid() ? v.GetGuid()->ToString() : "guid?";
        case CData::dtBinary: return "bin:" + std::to_string(v.GetBinary() ? v.GetBinary()->Size() : 0);
        case CData::dtInt8Array:
        case CData::dtInt16Array: {
            std::string s = v.GetType() == CData::dtInt8Array ? "i8[" : "i16[";
            if (v.GetInt8Array())
                for (auto e : *v.GetInt8Array()) s += std::to_string(e) + ",";
            if (v.GetInt16Array())
                for (auto e : *v.GetInt16Array()) s += std::to_string(e) + ",";
            if (s.back() == ',') s.pop_back();
            return s + "]";
        }
        case CData::dtData: return v.GetData() ? Show(*v.GetData()) : "{?}";
        default: return "?";
    }
}

inline std::string Show(const CData& tree) {
    std::string s = "{";
    for (int i = 0; i < tree.Count(); ++i) {
        if (i) s += ",";
        const std::string name = tree.GetKeyName(tree.At(i).key);
        if (!name.empty()) s += name + ":";
        s += ShowValue(tree.At(i).value);
    }
    return s + "}";
}

// A record of one item of kind Item under "Value", built with the given arguments.
template <class Item>
struct OneItem : CDataFairy<OneItem<Item>> {
    template <class... Args>
    explicit OneItem(Args&&... args) : item(*this, tk::Value, std::forward<Args>(args)...) {}
    Item item;
};

// A tree with one item under "Value", filled by `put`.
template <class Put>
CData TreeWith(Put put) {
    CData tree;
    put(tree, tk::Value);
    return tree;
}

// Routes the logger's lines into Recorded() (once per process).
inline void RecordLogLines() {
    EnsureLinesRecorded();
    Recorded().Clear();
}

}  // namespace kwlib::test
