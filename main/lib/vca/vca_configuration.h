// The geometric configuration items the detectors share: lines with an identity, rectangles and
// numbered line sets, all in virtual units (16384 across the frame's width). The plain line
// (CLineConfiguration) is the base library's line record.
#pragma once

#include <cstdint>

#include "main/lib/base/fairy/detector_records.h"
#include "main/lib/base/fairy/fairy_enum.h"

namespace kwlib {

class CLineWithIDConfiguration : public CDataFairy<CLineWithIDConfiguration> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> X0{*this, tk::X0, 0};
    CFairySimpleItem<int> X1{*this, tk::X1, 0};
    CFairySimpleItem<int> Y0{*this, tk::Y0, 0};
    CFairySimpleItem<int> Y1{*this, tk::Y1, 0};
    CFairySimpleItem<signed char> ID{*this, tk::ID, 0};
};

// A rectangle whose read puts its corners in order (X0 <= X1, Y0 <= Y1) and derives its size and
// centre (32-bit, truncated toward zero).
class CRectConfiguration : public CDataFairy<CRectConfiguration> {
public:
    using CDataFairy::CDataFairy;
    using CDataFairy::FromCData;
    CFairySimpleItem<int> X0{*this, tk::X0, 0};
    CFairySimpleItem<int> X1{*this, tk::X1, 0};
    CFairySimpleItem<int> Y0{*this, tk::Y0, 0};
    CFairySimpleItem<int> Y1{*this, tk::Y1, 0};

    void FromCData(const CData& source) override;

    int32_t width = 0;
    int32_t height = 0;
    int32_t centerX = 0;
    int32_t centerY = 0;
};

// Appends "IndexesOfCrossedLines" to `tree`: the unnamed positions (from 0) of the lines whose
// crossed flag is set, in order; the list is there also when it is empty.
void WriteCrossedLines(const CFairyNestedArray<CLineConfiguration>& lines, CData& tree);

// A numbered set of lines; its tree also lists which lines were crossed.
class CMultiLineConfiguration : public CDataFairy<CMultiLineConfiguration> {
public:
    using CDataFairy::CDataFairy;
    using CDataFairy::ToCData;
    CFairyNestedArray<CLineConfiguration> Lines{*this, tk::Lines};
    CFairySimpleItem<int> SequenceNumber{*this, tk::SequenceNumber};

    CData ToCData() const override;
};

}  // namespace kwlib
