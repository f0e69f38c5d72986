/*
 * Moves single list elements between C++ values and the unnamed items of a CData tree.
 * CFairyArrayItem calls ArrayWrite once per element on writing and ArrayTake once per position on
 * reading, and the element type picks the overload.
 */
#include "main/lib/base/fairy/fairy_array.h"

namespace kwlib::fairy_detail {

void ArrayWrite(CData& list, int v) { list.Add(Token{0}, static_cast<int32_t>(v)); }

void ArrayWrite(CData& list, const std::vector<short>& v) { list.Add(Token{0}, new CInt16Array(v.begin(), v.end())); }

void ArrayWrite(CData& list, const std::shared_ptr<CData>& v) {
    // An element without a tree is written as an empty tree rather than followed.
    list.AddData(Token{0}, v ? CData(*v) : CData());
}

void ArrayWrite(CData& list, const CData& v) { list.AddData(Token{0}, CData(v)); }

bool ArrayTake(const CData& list, int position, std::vector<int>& out) {
    int32_t v;
    // A refused value leaves out as it was, so later elements move up: the int32 5, the text "abc"
    // and the int32 7 read as 5, 7.
    if (!list.At(position).value.Get(v)) return false;
    out.push_back(v);
    return true;
}

bool ArrayTake(const CData& list, int position, std::vector<std::vector<short>>& out) {
    const CData::CValue& v = list.At(position).value;
    if (const CInt16Array* row = v.GetInt16Array()) {
        out.emplace_back(row->begin(), row->end());
        return true;
    }
    if (const CInt8Array* bytes = v.GetInt8Array()) {
        out.emplace_back(bytes->begin(), bytes->end());  // each byte widened with its sign
        return true;
    }
    return false;
}

bool ArrayTake(const CData& list, int position, std::vector<std::shared_ptr<CData>>& out) {
    // GetDataAt raises before anything is appended, so out still holds just the elements before
    // this position.
    out.push_back(std::make_shared<CData>(*list.GetDataAt(position)));
    return true;
}

bool ArrayTake(const CData& list, int position, std::vector<CData>& out) {
    out.emplace_back(*list.GetDataAt(position));
    return true;
}

}  // namespace kwlib::fairy_detail
