/*
 * Reads a mask's polygons from a nested data tree, replacing the held list and marking the item as
 * set only after each entry has proved to be an int16 array.
 */
#include "main/lib/imgproc/mask_items.h"

namespace kwlib {

void CMaskArray::FromCData(Token key, const CData& source) {
    const int position = source.FindData(key);
    if (position < 0) return;
    const CData& list = *source.GetDataAt(position);
    value.clear();
    for (int i = 0; i < list.Count(); ++i) {
        const CInt16Array* row = list.At(i).value.GetInt16Array();
        if (!row) throw CDataException(static_cast<unsigned>(i));
        value.emplace_back(row->begin(), row->end());
    }
    MarkSet();
}

template class CIntXArray<signed char>;

}  // namespace kwlib
