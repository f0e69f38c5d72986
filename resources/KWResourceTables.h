#pragma once
// The package's generated tables (KWResourceTables.cpp, written by scripts/gen-resources.py):
// the string table and, per unit in registration order, what the unit registers.

#include <cstddef>
#include <cstdint>

namespace kw {

enum class TKWMessageEntryKind : uint8_t {
    mekText,    // one text under one code
    mekJoined,  // two texts joined with one blank under one code
    mekSeries,  // one format text under each code of First..Last, filled with code - Base
};

struct TKWMessageEntry {
    TKWMessageEntryKind Kind;
    int32_t First;
    int32_t Last;
    int32_t Base;
    int32_t Text;    // string identifier
    int32_t Second;  // string identifier of the joined second text
};

struct TKWRightEntry {
    const char* Path;
    int32_t Caption;      // string identifier
    int32_t Description;  // string identifier
};

struct TKWMessageUnit {
    const char* Name;
    const TKWMessageEntry* Entries;
    size_t Count;
};

struct TKWRightUnit {
    const char* Name;
    const TKWRightEntry* Entries;
    size_t Count;
};

struct TKWResourceTables {
    const char* const* Strings;
    size_t StringCount;
    const TKWMessageUnit* MessageUnits;
    size_t MessageUnitCount;
    const TKWRightUnit* RightUnits;
    size_t RightUnitCount;
    const TKWMessageUnit* EventLogUnits;
    size_t EventLogUnitCount;
    int32_t LPRColorNames[7];            // by TKWLPRColor
    int32_t PerformanceCounterUnits[9];  // by TKWPerformanceCounterUnit; -1 for an empty text
};

const TKWResourceTables& ResourceTables();

}  // namespace kw
