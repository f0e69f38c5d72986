/*
 * Converts figure size classes to and from text and supplies the name table from which a figure
 * type selection is built. Input that matches no class is logged and becomes Unknown, so callers
 * get a usable value and no error result.
 */
#include "main/lib/tracker/tracker_parameters.h"

#include <cctype>

#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

void LogNotice(int line, const char* text) {
    ILogger* logger = GetComponent<ILogger>();
    if (logger && logger->IsActive()) logger->Log(2, kTrackerParametersSource, line, "%s", text);
}

}  // namespace

CTrackerParameters::EFigureType CTrackerParameters::ParseFigureType(const char* text) {
    // A null or empty text gives 0 and ends in the default case. The unsigned cast matters because
    // toupper is undefined for negative values other than EOF.
    const unsigned char first = text ? static_cast<unsigned char>(text[0]) : 0;
    switch (std::toupper(first)) {
        case 'U': return Unknown;
        case 'S': return Small;
        case 'N': return Normal;
        case 'L': return Large;
        default: LogNotice(83, "Parse error: Unknown type!"); return Unknown;
    }
}

const char* CTrackerParameters::FigureTypeName(EFigureType type) {
    switch (type) {
        case Unknown: return "Unknown";
        case Small: return "Small";
        case Normal: return "Normal";
        case Large: return "Large";
    }
    LogNotice(105, "Figure type error: Unknown type!");
    return "Unknown";
}

// Unknown has no entry, so a selection can neither write it nor read it back.
std::vector<CFigureTypeSelection::Entry> FigureTypeNameTable() {
    return {{CTrackerParameters::Small, "Small", true},
            {CTrackerParameters::Normal, "Normal", true},
            {CTrackerParameters::Large, "Large", true}};
}

}  // namespace kwlib
