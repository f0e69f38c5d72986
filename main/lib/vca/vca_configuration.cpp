/*
 * Normalises rectangles as they are read and adds the indexes of crossed lines to a line set as it
 * is written.
 */
#include "main/lib/vca/vca_configuration.h"

#include <utility>

namespace kwlib {

void CRectConfiguration::FromCData(const CData& source) {
    CDataFairy::FromCData(source);
    // Ordering comes before the derivation, which would otherwise give negative sizes. Only the
    // values swap, so each item keeps its own name in the tree.
    if (X1.value < X0.value) std::swap(X0.value, X1.value);
    if (Y1.value < Y0.value) std::swap(Y0.value, Y1.value);
    // 64-bit: corners anywhere in the 32-bit range must not overflow the sums.
    width = static_cast<int32_t>(int64_t{X1.value} - X0.value);
    height = static_cast<int32_t>(int64_t{Y1.value} - Y0.value);
    centerX = static_cast<int32_t>((int64_t{X0.value} + X1.value) / 2);
    centerY = static_cast<int32_t>((int64_t{Y0.value} + Y1.value) / 2);
}

void WriteCrossedLines(const CFairyNestedArray<CLineConfiguration>& lines, CData& tree) {
    CData& crossed = *tree.AddData(tk::IndexesOfCrossedLines);
    for (std::size_t i = 0; i < lines.Count(); ++i)
        if (lines[i].crossed) crossed.Add(static_cast<int32_t>(i));
}

CData CMultiLineConfiguration::ToCData() const {
    CData tree = CDataFairy::ToCData();
    // Added after the record's own items, so the list comes last in the tree.
    WriteCrossedLines(Lines, tree);
    return tree;
}

}  // namespace kwlib
