/*
 * Builds a payload's figures from their trees through a factory the caller picks, so one loop
 * serves different figure classes.
 */
#include "sdk/visual/analytics/KWTrackerObjects.h"

namespace kw::visual {

std::unique_ptr<TKWFigure> CreatePlainTrackerFigure(const IKWDataPtr& AData, const std::string& AIDName) {
    return std::make_unique<TKWFigure>(AData, AIDName);
}

void TKWTrackerObjects::LoadFigures(const IKWDataPtr& AFigures, TKWTrackerFigureFactory ACreateFigure) {
    if (!AFigures) return;
    // Nil entries are skipped, so figure indexes count only loaded entries.
    for (int32_t i = 0; i < AFigures->GetCount(); ++i)
        if (const IKWDataPtr f = KWDataAt(AFigures, i)) FFigures.push_back(ACreateFigure(f, "ID"));
}

}  // namespace kw::visual
