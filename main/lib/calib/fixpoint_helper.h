// A precomputed table of the ground positions of a regular grid of image points, so that a
// conversion becomes one lookup with bilinear interpolation. Cell (c, r) of Dx columns and Dy
// rows stands for the virtual point ((c 16384 + Dx / 2) / Dx, (r 16384 + Dx / 2) / Dx): cells
// are square, so a 64 x 48 table covers the upper 12288 units of the image. Per cell the table
// keeps a status byte (0 not computed, 1 inside the valid area, 2 outside) and two 32-bit
// little-endian ground coordinates in sixteenths of a metre. The table can be filled in
// time-limited steps, at once, or loaded with the configuration. No lock: the owner's
// calibration lock covers every fill and lookup.
#pragma once

#include <cstdint>

#include "main/lib/calib/calibration_records.h"

namespace kwlib {

class CCalibrator2D;

class CCalibratorFixPointHelper {
public:
    // A loaded table beyond this size in either direction is refused.
    static constexpr int kMaxCells = 1024;

    explicit CCalibratorFixPointHelper(int timeBudget = 20) noexcept : m_timeBudget(timeBudget) {}
    virtual ~CCalibratorFixPointHelper() = default;

    // Starts an empty table of dx x dy cells for `calibrator` (not owned; it must outlive the
    // fill). Sizes outside 1..kMaxCells leave no table.
    void Prepare(CCalibrator2D* calibrator, int timeBudget, int dx, int dy);
    // Installs a finished table; false (and no table) when its sizes and buffers do not agree.
    bool Load(const CData& table);
    void ComputeCell(const int cell[2]);
    virtual void ComputeAll();
    // Cells from the current one on, whole rows, while the budget (milliseconds) lasts; -1
    // completes the table, 0 or less computes nothing.
    void Step(int budget);
    virtual void Update();
    virtual void SetTimeBudget(int budget) noexcept { m_timeBudget = budget; }

    // Bilinear interpolation in sixteenths of a metre; false outside the table or next to a
    // cell outside the valid area.
    virtual bool Lookup(int out[2], const int p[2]) const;
    bool LookupMetres(float out[2], const int p[2]) const;
    bool IsComplete() const noexcept { return m_complete; }
    bool IsComputedAt(const int p[2]) const;
    // The table (completed first) appended to `out` as Dx, Dy, Calc and Coords.
    void WriteTo(CData& out);

    const CCalibratorFixPointHelperConfig& Config() const noexcept { return m_config; }
    // The virtual point a cell stands for.
    int CellX(int c) const noexcept;

private:
    bool HasTable() const noexcept;
    uint8_t& Status(int index) noexcept { return m_config.Calc.value->Bytes()[static_cast<std::size_t>(index)]; }
    uint8_t StatusAt(int index) const noexcept { return m_config.Calc.value->Bytes()[static_cast<std::size_t>(index)]; }
    int32_t Coordinate(int index, int k) const noexcept;

    CCalibrator2D* m_calibrator = nullptr;
    bool m_complete = false;
    int m_computedCount = 0;
    int m_timeBudget = 20;
    int m_current[2] = {0, 0};
    CCalibratorFixPointHelperConfig m_config;
};

}  // namespace kwlib
