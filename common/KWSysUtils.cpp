#include "common/KWSysUtils.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "platform/SysUtils.h"
#include "platform/WinDebug.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {

std::string LineStamp() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm local{};
    ::localtime_r(&tv.tv_sec, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d %02d:%02d:%02d.%03d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

}  // namespace

void DebugPrint(const std::string& msg) {
    std::string line = LineStamp();
    line += "; {";
    line += std::to_string(GetCurrentThreadId());
    line += "}; ";
    line += GetCurrentThreadName();
    line += "; ";
    line += msg;
    OutputDebugString(line);
}

std::string ExceptionMsg(const std::exception& e) { return ExceptionClassName(e) + ": " + e.what(); }

void DebugPrintException(const std::string& str, const std::exception& e) noexcept {
    try {
        DebugPrint(str + ExceptionMsg(e));
    } catch (...) {
    }
}

void DebugPrintException(const std::exception& e) noexcept { DebugPrintException(std::string(), e); }

}  // namespace kw
