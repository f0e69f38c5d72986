// The one table of the detector classes this library builds: for a class name, the maker of its
// detector. It names every detector, so it sits over them (main/lib/vca) and over their base
// (main/lib/detector); the manager registers each class it offers with the maker found here.
#pragma once

#include <string>

#include "main/lib/detector/alarm_detector_classes.h"

namespace kwlib {

// The detector of a class whose analytics object this library builds; none for the others (a
// registered class without one would fail every creation).
DetectorMaker BuiltMakerFor(const std::string& className);

}  // namespace kwlib
