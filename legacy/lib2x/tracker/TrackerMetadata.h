#pragma once
// The tracker metadata's figure record: what the figure tracker writes for each visible figure
// every frame and what the virtual tracker rebuilds figures from. Raw items are little-endian
// blocks ("P8" three int64, "P4" three int32, "G4" eight int32, "G2" five int16, "G1" eight
// bytes); boxes travel in virtual units (1/16384 of the frame width on both axes).
#include <cstdint>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/tracker/Figure.h"

namespace ynq::tracker {

inline constexpr int kTrackerMetadataVersion = 0x20000;

// Empties the record, then writes the figure into it.
void WriteFigureRecord(const CMetadataFigure& figure, CRefData& record);
// "Id", "Tracked", "P8", "P4", "Polygon", "ObjectColors"; missing or mistyped items and short
// raw items leave the fields as they were.
void ReadFigureRecord(CMetadataFigure& figure, const CRefData& record);
// The record, then the frame width, the frame time and a history item from "LastItem".
void ReadFigureMetadata(CMetadataFigure& figure, const CRefData& record, int32_t frameWidth, int64_t time);

// Virtual units of a pixel value and back, for a frame width (0 for a width below 1).
int32_t ToVirtual(int32_t pixels, int32_t width);
int32_t FromVirtual(int32_t units, int32_t width);

// The first item of the key, or null.
const CRefDataItem* FindItem(const CRefData& tree, int key);

} // namespace ynq::tracker
