#include "main/lib/base/logger.h"

#include <cstdio>

namespace kwlib {

CLoggerWin::~CLoggerWin() {
    CAutoLock lock(m_lock);
    for (auto it = m_streams.rbegin(); it != m_streams.rend(); ++it) delete *it;
    m_streams.clear();
}

void CLoggerWin::Log(int level, const char*, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(level, format, args);
    va_end(args);
}

void CLoggerWin::LogV(int level, const char* format, va_list args) {
    CAutoLock lock(m_lock);
    if (m_streams.empty()) return;
    if (m_depth == 0)
        Deliver(m_buffer, level, format, args);
    else if (m_depth <= kMaxNesting)
        DeliverNested(level, format, args);
}

__attribute__((noinline)) void CLoggerWin::DeliverNested(int level, const char* format, va_list args) {
    char buffer[kBufferSize];
    Deliver(buffer, level, format, args);
}

void CLoggerWin::Deliver(char* buffer, int level, const char* format, va_list args) {
    std::vsnprintf(buffer, kBufferSize, format ? format : "", args);
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(m_depth);
    // By index up to the count at the start: a stream added from inside a callback gets the
    // next line, and the list may grow without invalidating this walk.
    const std::size_t count = m_streams.size();
    for (std::size_t i = 0; i < count; ++i) m_streams[i]->Write(level, buffer);
}

void CLoggerWin::AddStream(ILogStream* stream) {
    if (!stream) return;
    CAutoLock lock(m_lock);
    try {
        m_streams.push_back(stream);
    } catch (...) {
        delete stream;  // ownership passed to us either way
        throw;
    }
    m_streamCount.store(m_streams.size(), std::memory_order_relaxed);
}

}  // namespace kwlib
