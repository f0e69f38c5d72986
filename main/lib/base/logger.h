// Logger and log streams.
//
// The library writes no log files: every line goes to the one ILogger component, which
// formats it once and hands the text to its streams in registration order. The only stream
// type forwards to a host callback (CFunctionLogStream). With no stream registered a line
// costs a lock round-trip and is dropped unformatted.
//
// Log through KWLIB_LOG(level, sourceFile, format, ...): it skips the call, and so the
// evaluation of the arguments, while no stream is registered. The text that reaches a stream
// is exactly the formatted message (at most 10,239 characters), with no prefix or line end.
// The logger is a component: a program that uses the base units without the KWLib frame (a
// unit test) registers it first, e.g. with RegisterBaseComponents (startup.h).
//
// Levels by use: 0 a detector class not found, 1 errors, 2 warnings and scope tracing,
// 3 information, 4 progress detail. The logger filters nothing.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <vector>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/synchron_pthread.h"

namespace kwlib {

class ILogStream {
public:
    virtual ~ILogStream() = default;
    virtual void Write(int level, const char* text) = 0;
};

// The host's log callback: (level, text); the text is valid only during the call.
using LogCallback = void (*)(int level, const char* text);

class CFunctionLogStream : public ILogStream {
public:
    explicit CFunctionLogStream(LogCallback callback) : m_callback(callback) {}
    // A null callback is never called.
    void Write(int level, const char* text) override {
        if (m_callback) m_callback(level, text);
    }

private:
    LogCallback m_callback;
};

class ILogger : public IComponent {
public:
    virtual void SetLogLevel(int level) = 0;
    virtual int GetLogLevel() = 0;
    virtual void Flush() = 0;
    // `file` and `line` name the call site; printf-style format and arguments.
    virtual void Log(int level, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    // Takes ownership of the stream in every case; this default deletes it at once.
    virtual void AddStream(ILogStream* stream) { delete stream; }
    // False when no line could reach anybody; lets KWLIB_LOG skip formatting its arguments.
    virtual bool IsActive() const { return true; }
};

class CLoggerWin : public ILogger {
public:
    static constexpr std::size_t kBufferSize = 10240;

    CLoggerWin() = default;
    ~CLoggerWin() override;

    void SetLogLevel(int) override {}
    int GetLogLevel() override { return 5; }
    void Flush() override {}
    void Log(int level, const char* file, int line, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void LogV(int level, const char* format, va_list args);
    void AddStream(ILogStream* stream) override;
    bool IsActive() const override { return m_streamCount.load(std::memory_order_relaxed) != 0; }

private:
    // Lines logged from inside a stream (a host callback calling back into the library on the
    // same thread) are formatted into a buffer of their own, so the outer line stays intact
    // for the streams after the one that re-entered; nesting beyond this depth is dropped.
    static constexpr int kMaxNesting = 4;

    void Deliver(char* buffer, int level, const char* format, va_list args);
    void DeliverNested(int level, const char* format, va_list args);

    char m_buffer[kBufferSize];
    std::vector<ILogStream*> m_streams;
    CMutex m_lock{CMutex::kRecursive};
    std::atomic<std::size_t> m_streamCount{0};
    int m_depth = 0;  // guarded by m_lock
};

}  // namespace kwlib

#define KWLIB_LOG(level, sourceFile, ...)                                                  \
    do {                                                                                   \
        ::kwlib::ILogger* kwlibLogger_ = ::kwlib::GetComponent<::kwlib::ILogger>();        \
        if (kwlibLogger_ && kwlibLogger_->IsActive())                                      \
            kwlibLogger_->Log((level), (sourceFile), __LINE__, __VA_ARGS__);               \
    } while (0)
