// The records of a calibration, bound to the keys of its data trees: the input of the two- and
// three-dimensional calibrators with their height segments, the fix-point table, and the
// information the three-dimensional calibrator reports. Coordinates are virtual units (16384
// across each image side), lengths metres.
#pragma once

#include <memory>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/fairy/fairy_enum.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/base/fairy/fairy_types.h"
#include "main/lib/imgproc/mask_items.h"

namespace kwlib {

// An item whose is-set flag its record's users raise themselves (the fix-point table and the
// stored table of a configuration).
template <class Item>
class CMarkableItem : public Item {
public:
    using Item::Item;
    using AFairyItem::MarkSet;
};

// One image segment: a height segment (first end the base) or a grid line.
class CCalibrator3DLineConfig : public CDataFairy<CCalibrator3DLineConfig> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> X0Virtual{*this, tk::X0Virtual, 0};
    CFairySimpleItem<int> Y0Virtual{*this, tk::Y0Virtual, 0};
    CFairySimpleItem<int> X1Virtual{*this, tk::X1Virtual, 0};
    CFairySimpleItem<int> Y1Virtual{*this, tk::Y1Virtual, 0};
};

class CCalibrator3DLinePoint : public CDataFairy<CCalibrator3DLinePoint> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> X{*this, tk::X, 0};
    CFairySimpleItem<int> Y{*this, tk::Y, 0};
};

// The fix-point table: Dx columns and Dy rows, a status byte per cell in Calc and two 32-bit
// ground coordinates in sixteenths of a metre per cell in Coords.
class CCalibratorFixPointHelperConfig : public CDataFairy<CCalibratorFixPointHelperConfig> {
public:
    using CDataFairy::CDataFairy;
    CMarkableItem<CFairySimpleItem<int>> Dx{*this, tk::Dx, 0};
    CMarkableItem<CFairySimpleItem<int>> Dy{*this, tk::Dy, 0};
    CMarkableItem<CFairySimpleItem<CBinDataRef>> Calc{*this, tk::Calc, std::make_shared<CBinData>()};
    CMarkableItem<CFairySimpleItem<CBinDataRef>> Coords{*this, tk::Coords, std::make_shared<CBinData>()};
};

// The ground rectangle P0 P1 P2 P3 (P0-P1 and P3-P2 opposite sides, P0-P3 and P1-P2 the other
// pair) with the real lengths of P0-P1 and P0-P3, and a stored fix-point table. The written
// trees carry FixPointHelper only when a table is stored.
class CCalibrator2DConfig : public CDataFairy<CCalibrator2DConfig> {
public:
    using CDataFairy::CDataFairy;
    CCalibrator2DConfig() = default;
    CCalibrator2DConfig(const CCalibrator2DConfig&) = delete;
    CCalibrator2DConfig& operator=(const CCalibrator2DConfig&) = delete;

    CFairySimpleItem<int> X0Virtual{*this, tk::X0Virtual, 563};
    CFairySimpleItem<int> Y0Virtual{*this, tk::Y0Virtual, 8755};
    CFairySimpleItem<int> X1Virtual{*this, tk::X1Virtual, 8090};
    CFairySimpleItem<int> Y1Virtual{*this, tk::Y1Virtual, 9421};
    CFairySimpleItem<int> X2Virtual{*this, tk::X2Virtual, 10342};
    CFairySimpleItem<int> Y2Virtual{*this, tk::Y2Virtual, 4864};
    CFairySimpleItem<int> X3Virtual{*this, tk::X3Virtual, 5734};
    CFairySimpleItem<int> Y3Virtual{*this, tk::Y3Virtual, 4659};
    CFairySimpleItem<double> Distance01{*this, tk::Distance01, 7.0};
    CFairySimpleItem<double> Distance03{*this, tk::Distance03, 17.0};
    CMarkableItem<CFairyCData> FixPointHelper{*this, tk::FixPointHelper};

    // The corner values and the two lengths, for the calibrators' own use.
    int& x0 = X0Virtual.value;
    int& y0 = Y0Virtual.value;
    int& x1 = X1Virtual.value;
    int& y1 = Y1Virtual.value;
    int& x2 = X2Virtual.value;
    int& y2 = Y2Virtual.value;
    int& x3 = X3Virtual.value;
    int& y3 = Y3Virtual.value;
    double& distance01 = Distance01.value;
    double& distance03 = Distance03.value;

    // The items, without FixPointHelper while no table is stored; the writer with the options
    // description goes through this one too.
    CData ToCData() const override;
    using CDataFairy::ToCData;
};

// The same with the height segments (the first two stand at P0 and P2) and their real height.
class CCalibrator3DConfig : public CCalibrator2DConfig {
public:
    CFairyNestedArray<CCalibrator3DLineConfig> Highs{*this, tk::Highs};
    CMarkableItem<CFairySimpleItem<double>> HighInMeter{*this, tk::HighInMeter, 2.0};
};

class CCalibrator3DInfoHorizon : public CDataFairy<CCalibrator3DInfoHorizon> {
public:
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> XVirtual{*this, tk::XVirtual, 0};
    CFairySimpleItem<int> YVirtual{*this, tk::YVirtual, 0};
    CFairySimpleItem<double> DirectionXVirtual{*this, tk::DirectionXVirtual, 0.0};
    CFairySimpleItem<double> DirectionYVirtual{*this, tk::DirectionYVirtual, 0.0};
};

class CCalibrator3DInfoAdditionalPoints : public CDataFairy<CCalibrator3DInfoAdditionalPoints> {
public:
    using CDataFairy::CDataFairy;
    CFairyNestedArray<CCalibrator3DLinePoint> Points{*this, tk::Points};
};

// A metric grid in one plane: lines of constant x and of constant y, and the rectangle's
// corners in that plane.
class CCalibrator3DInfoPlane : public CDataFairy<CCalibrator3DInfoPlane> {
public:
    using CDataFairy::CDataFairy;
    CFairyNestedArray<CCalibrator3DLineConfig> XLines{*this, tk::XLines};
    CFairyNestedArray<CCalibrator3DLineConfig> YLines{*this, tk::YLines};
    CCalibrator3DInfoAdditionalPoints AdditionalPoints{*this, tk::AdditionalPoints};
};

// Plane0 on the ground, Plane1 at the height HighInMeter, and the line spacings.
class CCalibrator3DInfoGrid : public CDataFairy<CCalibrator3DInfoGrid> {
public:
    using CDataFairy::CDataFairy;
    CCalibrator3DInfoPlane Plane0{*this, tk::Plane0};
    CCalibrator3DInfoPlane Plane1{*this, tk::Plane1};
    CFairySimpleItem<double> DistanceXMeter{*this, tk::DistanceXMeter, 0.0};
    CFairySimpleItem<double> DistanceYMeter{*this, tk::DistanceYMeter, 0.0};
};

class CCalibrator3DInfo : public CDataFairy<CCalibrator3DInfo> {
public:
    using CDataFairy::CDataFairy;
    CMarkableItem<CFairySimpleItem<bool>> Success{*this, tk::Success, false};
    // The polygons in which the calibration holds.
    CMaskArray ValidAreas{*this, tk::ValidAreas};
    CCalibrator3DInfoHorizon Horizon{*this, tk::Horizon};
    CCalibrator3DInfoGrid Grid{*this, tk::Grid};
};

}  // namespace kwlib
