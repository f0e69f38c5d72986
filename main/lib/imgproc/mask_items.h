// Data-tree items of the image layer: the polygons of a mask and a signed 8-bit array.
#pragma once

#include <vector>

#include "main/lib/base/fairy/fairy_array.h"
#include "main/lib/base/fairy/fairy_base.h"

namespace kwlib {

// Polygons of a mask, each x0, y0, x1, y1, ... in virtual units. Written as one nested tree
// holding one unnamed int16 array per polygon.
class CMaskArray : public CFairyArrayItem<std::vector<short>> {
public:
    using CFairyArrayItem<std::vector<short>>::CFairyArrayItem;
    // The tracker flags its polygons as set once it has built its area from them.
    using AFairyItem::MarkSet;

    // A missing nested tree changes nothing. Any item that is not an int16 array with a value
    // raises CDataException (its index) and leaves the polygons read before it, unflagged.
    void FromCData(Token key, const CData& source) override;
};

// A signed 8-bit array item; written as one int8 array.
template <class T>
class CIntXArray : public CFairySimpleItem<std::vector<T>> {
public:
    using CFairySimpleItem<std::vector<T>>::CFairySimpleItem;
};

}  // namespace kwlib
