// Exceptions of the support library.
//
// Every failure inside the library is a CException (or a subclass) carrying a fixed 512-byte
// message buffer, so raising never allocates and the object copies by value. Only the export
// frame (export_frame.h) converts them into log lines and host callbacks.
//
// Raise with KWLIB_RAISE(Type, sourceFile, function, message): it supplies the line and goes
// through ConstructException, which calls DebugBreakHook first.
#pragma once

#include <cstddef>
#include <exception>
#include <new>

namespace kwlib {

// A no-op that every raise and every error banner passes through: a place for a debugger
// breakpoint. It has no effect on the program.
void DebugBreakHook();

class CException : public std::exception {
public:
    static constexpr std::size_t kBufferSize = 512;

    CException() noexcept;
    ~CException() override = default;

    // "Exception [file:line] - message", cut to 511 characters. `function` is kept for the
    // raise sites' benefit and not printed.
    void SetMessage(const char* message, const char* function, const char* file, int line) noexcept;
    // Short form "Exception - message", cut to 511 characters.
    void SetMessage(const char* message) noexcept;

    const char* what() const noexcept override { return m_message; }

protected:
    char m_message[kBufferSize];
};

// Raised by the lock wrappers.
class CSynchronException : public CException {};
// Regular-expression failures (caught by command handling).
class CRegexException : public CException {};

// Carries the calling thread's errno: "std lib error: %d [SYMBOL: description]" with the Linux
// error numbering, whatever the platform.
class CStdLibErrException : public CException {
public:
    CStdLibErrException() noexcept;
    // The table text for one error number; "Unknown error no" outside 1..131 and for 41 and 58.
    static const char* ErrorText(int number) noexcept;
};

// Builds T in storage that the caller provides and writes its message; T has its final type
// before the message is written.
template <class T>
T* ConstructException(void* storage, const char* message, const char* function, const char* file, int line) {
    DebugBreakHook();
    T* e = ::new (storage) T();
    e->SetMessage(message, function, file, line);
    return e;
}

template <class T>
[[noreturn]] void RaiseException(const char* message, const char* function, const char* file, int line) {
    struct Storage {
        alignas(T) unsigned char bytes[sizeof(T)];
        T* object = nullptr;
        ~Storage() {
            if (object) object->~T();
        }
    } storage;
    storage.object = ConstructException<T>(storage.bytes, message, function, file, line);
    throw *storage.object;
}

#define KWLIB_RAISE(Type, sourceFile, function, message) \
    ::kwlib::RaiseException<Type>((message), (function), (sourceFile), __LINE__)

// The host's exception callback: takes the message, returns an int (ignored by the library).
using ExceptionHandler = int (*)(const char* message);

// Stores the callback (null removes it) and returns the stored value.
ExceptionHandler SetExceptionHandler(ExceptionHandler handler) noexcept;
// Calls the stored callback with the message and returns its result; 0 when none is stored.
int CallExceptionHandler(const char* message);

}  // namespace kwlib
