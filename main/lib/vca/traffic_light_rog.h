// CTrafficLightROG: the model of a red-orange-green column, optionally with up to three
// additional green lamps (arrows) in rectangles of their own. It is not told where the lamps
// are: while learning it looks for three cells that hand over to each other in the cyclic order
// of a signal (each one turns on as another turns off); while tracking it follows those lamps,
// checks that the sequence of lit lamps stays plausible, finds the arrows, and reports the phases
// through its state tracker. Whatever no longer fits what it learnt makes it forget and learn
// again.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "main/lib/vca/a_traffic_light.h"

namespace kwlib {

class CTrafficLightROG : public ATrafficLight {
public:
    static constexpr int64_t kMinimumDark = 3000;

    CTrafficLightROG(CImageDataCache* cache, int64_t learnInterval, int64_t trackInterval)
        : ATrafficLight(cache, learnInterval, trackInterval, false, kMinimumDark) {}
    ~CTrafficLightROG() override;

    void Reset() override { ResetState(FrameTimes()); }
    bool Learn() override;
    bool Track() override;
    void ReleaseCells() override { ResetState(FrameTimes()); }

    // Forgets everything learnt; the tracker is stamped not learnt at `t`.
    void ResetState(CTimestampSet t);
    // Resets a third of the grid's free cells (every third one from the current third).
    void ResetFreeCells(CLightGrid& grid);
    // At a green onset: each additional grid not yet extracted gives the cells whose last lit
    // period lay within the main green's last dark period as a pending lamp.
    void FindAdditionalLamps();
    // The lamp's last lit period lies within green's last period, with 999 ms of slack each side.
    bool IsWithinGreenPeriod(const CLightPoints& lamp) const;

    const LampMap& Lamps() const noexcept { return m_lamps; }
    const LampMap& PendingLamps() const noexcept { return m_pending; }
    int32_t PreviousLitSum() const noexcept { return m_previousLitSum; }
    int32_t GreenOnsets() const noexcept { return m_greenOnsets; }

private:
    class CCycleSearch;

    CLightGrid* GridOf(int32_t code);
    void DropPending(LampMap::iterator& it);
    // The phases and positions of a step that saw nothing plausible; false when that has lasted
    // too long and the model reset itself.
    bool BlankStep(const CTimestampSet& now);
    void WritePositions(bool showLit);

    int32_t m_growDepth = 0;
    bool m_allGridsExtracted = false;
    int32_t m_previousLitSum = 0;
    int32_t m_trackingCount = 0;
    int32_t m_greenOnsets = 0;
    uint8_t m_greenToRed = 0;
    CTimestampSet m_invalidSince{}, m_pendingSince{}, m_additionalDarkSince{};
    int64_t m_cellResetTime = 0;
    int64_t m_learningStart = 0;
    int32_t m_resetThird = 0;
    LampMap m_pending;
    std::list<CLightCell*> m_switchOnCandidates;
    std::map<int64_t, std::vector<CLightCell*>> m_switchOffEvents;
    LampMap m_lamps;
};

}  // namespace kwlib
