/*
 * Maps a detector class name to a function that builds its detector. The name is first resolved to
 * its class row, and the row's kind word then selects the analytics or detector type. Nothing is
 * constructed during the look-up; the detector comes into being when the returned maker is called
 * with its arguments, GUID and built-in flag.
 */
#include "main/lib/alarm_mgr/built_in_detectors.h"

#include <memory>
#include <string_view>

#include "main/lib/vca/alarm_detector_io.h"
#include "main/lib/vca/alarm_detector_motion.h"
#include "main/lib/vca/alarm_detector_red_stop.h"
#include "main/lib/vca/alarm_detector_sabotage.h"
#include "main/lib/vca/alarm_detector_stolen_object.h"
#include "main/lib/vca/vca_direction.h"
#include "main/lib/vca/vca_intelligent_motion.h"
#include "main/lib/vca/vca_lpreader.h"
#include "main/lib/vca/vca_multi_tripwire.h"
#include "main/lib/vca/vca_people_counter.h"
#include "main/lib/vca/vca_stop.h"
#include "main/lib/vca/vca_tripwire.h"
#include "main/lib/vca/vca_uturn.h"
#include "main/lib/vca/vca_white_line.h"

namespace kwlib {

namespace {

// A tracker-based class over its analytics object, with the class row's two modes.
template <class Analytics>
DetectorMaker TrackerMaker(const CAlarmDetectorKind& kind) {
    // Captures the class row itself by reference, so the row must outlive every copy of the maker.
    return [&kind](const CDetectorArgs& args, const CGuid& id, bool builtIn) {
        return std::make_shared<TAlarmDetectorTracker<Analytics>>(kind, args, id, builtIn);
    };
}

// A video class whose alarm detector reads the frames of its image cache.
template <class Detector>
DetectorMaker VideoMaker() {
    // Takes only the receiver and the image cache from the arguments; the class row is not passed
    // on, so the detector type must supply its own class details.
    return [](const CDetectorArgs& args, const CGuid& id, bool builtIn) {
        return std::make_shared<Detector>(args.receiver, id, builtIn, args.cache);
    };
}

}  // namespace

// Returns an empty maker both for a name without a class row and for a row whose kind word has no
// branch here, so test the result before calling it. A new kind needs its row and a branch.
DetectorMaker BuiltMakerFor(const std::string& className) {
    const CAlarmDetectorKind* kind = FindAlarmDetectorKind(className);
    if (!kind) return {};
    // A string_view makes the comparisons below compare characters, not pointers.
    const std::string_view word = kind->kindWord;
    // Kinds that share an analytics type still differ at run time, because the maker hands each
    // detector its own row.
    if (word == "Tripwire" || word == "TrafficLine") return TrackerMaker<CVCATripwire>(*kind);
    if (word == "Entry") return TrackerMaker<CVCAEntry>(*kind);
    if (word == "Stop") return TrackerMaker<CVCAStop>(*kind);
    if (word == "UTurn") return TrackerMaker<CVCAUTurn>(*kind);
    if (word == "MultiTripwire" || word == "WrongTurn") return TrackerMaker<CVCAMultiTripwire>(*kind);
    if (word == "PeopleCounter") return TrackerMaker<CVCAPeopleCounter>(*kind);
    if (word == "WhiteLineViolation") return TrackerMaker<CVCAWhiteLine>(*kind);
    // Built from the whole argument set but without the class row, so neither helper template
    // fits.
    if (word == "RedStop")
        return [](const CDetectorArgs& args, const CGuid& id, bool builtIn) {
            return std::make_shared<CAlarmDetectorRedStop>(args, id, builtIn);
        };
    if (word == "Direction" || word == "WrongWay") return TrackerMaker<CVCADirection>(*kind);
    if (word == "IntelligentMotion" || word == "Lane" || word == "EmergencyLane" || word == "ForbiddenZone")
        return TrackerMaker<CVCAIntelligentMotion>(*kind);
    if (word == "Motion") return VideoMaker<CAlarmDetectorMotion>();
    if (word == "StolenObject") return VideoMaker<CAlarmDetectorStolenObject>();
    if (word == "Sabotage") return VideoMaker<CAlarmDetectorSabotage>();
    if (word == "IO") return VideoMaker<CAlarmDetectorIO>();
    if (word == "ANPR") return VideoMaker<CAlarmDetectorANPR>();
    return {};
}

}  // namespace kwlib
