// Where the plate reader finds its model file without being told: the file a host names in the
// environment variable KW_LPR_MODEL, else the one installed with the library (in the install's
// data folder, found from where the library itself lies), else the product's fixed path.
#pragma once

#include <string>

namespace kwlib {

inline constexpr const char* kLPRModelVariable = "KW_LPR_MODEL";
inline constexpr const char* kLPRModelFixedPath = "/varden/data/lpr.lprdat";
inline constexpr const char* kLPRModelFileName = "lpr.lprdat";

// The installed model beside the library holding this code ("" when that cannot be told).
std::string InstalledLPRModelFile();

// The model file to read: `named` when it is not empty (the host's choice is kept even when the
// file is missing, so that a wrong name shows as a failed load and not as another model), else
// `installed` when that file exists, else the fixed path.
std::string ChooseLPRModelFile(const char* named, const std::string& installed);

// ChooseLPRModelFile with KW_LPR_MODEL and InstalledLPRModelFile().
std::string LocateLPRModelFile();

}  // namespace kwlib
