#include "main/lib/base/debug_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kwlib {

namespace {

// Asked once: the output is for someone debugging the process from its start.
bool Shown() {
    static const bool shown = [] {
        const char* env = std::getenv("KW_DEBUG_OUTPUT");
        if (env) return std::strcmp(env, "stderr") == 0;
        bool traced = false;
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, "TracerPid:", 10) == 0) {
                    traced = std::strtol(line + 10, nullptr, 10) != 0;
                    break;
                }
            std::fclose(f);
        }
        return traced;
    }();
    return shown;
}

std::atomic<DebugOutputSink> g_sink{nullptr};

}  // namespace

void DebugOutput(const std::string& line) {
    if (DebugOutputSink sink = g_sink.load()) return sink(line);
    if (!Shown()) return;
    std::string out = line;
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

void DebugOutputF(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A text may come with line feeds around it, as it was printed; the output adds its own.
    std::string line = text;
    const size_t first = line.find_first_not_of('\n');
    line = first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of('\n') - first + 1);
    DebugOutput(line);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) { return g_sink.exchange(sink); }

}  // namespace kwlib
