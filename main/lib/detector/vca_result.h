// Results of the detectors' fallible operations: the command result of the alarm manager, code 0
// with empty texts for success, code 4 with the exception's class name and message for a failure.
// The analytics detectors fail with an empty class name.
#pragma once

#include <string>

#include "main/lib/subdev/command_result.h"

namespace kwlib {

inline CommandResult ApiSuccess() { return CommandResult{}; }
inline CommandResult ApiFailure(std::string message) { return {kApiOwnException, {std::string(), std::move(message)}}; }
inline CommandResult ApiFailure(std::string className, std::string message) {
    return {kApiOwnException, {std::move(className), std::move(message)}};
}
inline bool Succeeded(const CommandResult& result) noexcept { return result.code == kApiSuccess; }

}  // namespace kwlib
