#include "main/lib/base/exception.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kwlib {

namespace {

// Linux error numbers 1..131, row n-1 for number n. The wording is kept as hosts have always
// seen it, including its odd capitalisations.
const char* const kErrorTable[131] = {
    "EPERM: Operation not permitted",  // 1
    "ENOENT: No such file or directory",  // 2
    "ESRCH: No such process",  // 3
    "EINTR: Interrupted system call",  // 4
    "EIO: I/O error",  // 5
    "ENXIO: No such device or address",  // 6
    "E2BIG: Argument list too long",  // 7
    "ENOEXEC: Exec format error",  // 8
    "EBADF: Bad file number",  // 9
    "ECHILD: No child processes",  // 10
    "EAGAIN: Try again",  // 11
    "ENOMEM: Out of memory",  // 12
    "EACCES: Permission denied",  // 13
    "EFAULT: Bad address",  // 14
    "ENOTBLK: Block device required",  // 15
    "EBUSY: Device or resource busy",  // 16
    "EEXIST: File exists",  // 17
    "EXDEV: Cross-device link",  // 18
    "ENODEV: No such device",  // 19
    "ENOTDIR: Not a directory",  // 20
    "EISDIR: Is a directory",  // 21
    "EINVAL: Invalid argument",  // 22
    "ENFILE: File table overflow",  // 23
    "EMFILE: Too many open files",  // 24
    "ENOTTY: Not a typewriter",  // 25
    "ETXTBSY: Text file busy",  // 26
    "EFBIG: File too large",  // 27
    "ENOSPC: No space left on device",  // 28
    "ESPIPE: Illegal seek",  // 29
    "EROFS: Read-only file system",  // 30
    "EMLINK: Too many links",  // 31
    "EPIPE: Broken pipe",  // 32
    "EDOM: Math argument out of domain of func",  // 33
    "ERANGE: Math result not representable",  // 34
    "EDEADLK: Resource deadlock would occur",  // 35
    "ENAMETOOLONG: File name too long",  // 36
    "ENOLCK: No record locks available",  // 37
    "ENOSYS: Function not implemented",  // 38
    "ENOTEMPTY: Directory not empty",  // 39
    "ELOOP: Too many symbolic links encountered",  // 40
    "Unknown error no",  // 41
    "ENOMSG: No message of desired type",  // 42
    "EIDRM: Identifier removed",  // 43
    "ECHRNG: Channel number out of range",  // 44
    "EL2NSYNC: Level 2 not synchronized",  // 45
    "EL3HLT: Level 3 halted",  // 46
    "EL3RST: Level 3 Reset",  // 47
    "ELNRNG: Link number out of range",  // 48
    "EUNATCH: Protocol driver not attached",  // 49
    "ENOCSI: No CSI structure available",  // 50
    "EL2HLT: Level 2 halted",  // 51
    "EBADE: Invalid exchange",  // 52
    "EBADR: Invalid request descriptor",  // 53
    "EXFULL: Exchange full",  // 54
    "ENOANO: No anode",  // 55
    "EBADRQC: Invalid request code",  // 56
    "EBADSLT: Invalid slot",  // 57
    "Unknown error no",  // 58
    "EBFONT: Bad font file format",  // 59
    "ENOSTR: Device not a stream",  // 60
    "ENODATA: No data available",  // 61
    "ETIME: Timer expired",  // 62
    "ENOSR: Out of streams resources",  // 63
    "ENONET: Machine Is not on the network",  // 64
    "ENOPKG: Package not installed",  // 65
    "EREMOTE: Object Is remote",  // 66
    "ENOLINK: Link has been severed",  // 67
    "EADV: Advertise error",  // 68
    "ESRMNT: Srmount error",  // 69
    "ECOMM: Communication error on send",  // 70
    "EPROTO: Protocol error",  // 71
    "EMULTIHOP: Multihop attempted",  // 72
    "EDOTDOT: RFS specific error",  // 73
    "EBADMSG: Not a data message",  // 74
    "EOVERFLOW: Value too large for defined data type",  // 75
    "ENOTUNIQ: Name not unique on network",  // 76
    "EBADFD: File descriptor in bad state",  // 77
    "EREMCHG: Remote address changed",  // 78
    "ELIBACC: Can not access a needed shared library",  // 79
    "ELIBBAD: Accessing a corrupted shared library",  // 80
    "ELIBSCN: .lib section in a.out corrupted",  // 81
    "ELIBMAX: Attempting to link in too many shared libraries",  // 82
    "ELIBEXEC: Cannot exec a shared library directly",  // 83
    "EILSEQ: Illegal byte sequence",  // 84
    "ERESTART: Interrupted system call should be restarted",  // 85
    "ESTRPIPE: Streams pipe error",  // 86
    "EUSERS: Too many users",  // 87
    "ENOTSOCK: CSocket operation on non-socket",  // 88
    "EDESTADDRREQ: Destination address required",  // 89
    "EMSGSIZE: Message too long",  // 90
    "EPROTOTYPE: Protocol wrong type for socket",  // 91
    "ENOPROTOOPT: Protocol not available",  // 92
    "EPROTONOSUPPORT: Protocol not supported",  // 93
    "ESOCKTNOSUPPORT: CSocket type not supported",  // 94
    "EOPNOTSUPP: Operation not supported on transport endpoint",  // 95
    "EPFNOSUPPORT: Protocol family not supported",  // 96
    "EAFNOSUPPORT: CAddress family not supported by protocol",  // 97
    "EADDRINUSE: CAddress already in use",  // 98
    "EADDRNOTAVAIL: Cannot assign requested address",  // 99
    "ENETDOWN: Network Is down",  // 100
    "ENETUNREACH: Network Is unreachable",  // 101
    "ENETRESET: Network dropped connection because of Reset",  // 102
    "ECONNABORTED: Software caused connection abort",  // 103
    "ECONNRESET: Connection Reset by peer",  // 104
    "ENOBUFS: No buffer space available",  // 105
    "EISCONN: Transport endpoint Is already connected",  // 106
    "ENOTCONN: Transport endpoint Is not connected",  // 107
    "ESHUTDOWN: Cannot send after transport endpoint shutdown",  // 108
    "ETOOMANYREFS: Too many references: cannot splice",  // 109
    "ETIMEDOUT: Connection timed out",  // 110
    "ECONNREFUSED: Connection refused",  // 111
    "EHOSTDOWN: Host Is down",  // 112
    "EHOSTUNREACH: No route to host",  // 113
    "EALREADY: Operation already in progress",  // 114
    "EINPROGRESS: Operation now in progress",  // 115
    "ESTALE: Stale NFS file handle",  // 116
    "EUCLEAN: Structure needs cleaning",  // 117
    "ENOTNAM: Not a XENIX named type file",  // 118
    "ENAVAIL: No XENIX semaphores available",  // 119
    "EISNAM: Is a named type file",  // 120
    "EREMOTEIO: Remote I/O error",  // 121
    "EDQUOT: Quota exceeded",  // 122
    "ENOMEDIUM: No medium found",  // 123
    "EMEDIUMTYPE: Wrong medium type",  // 124
    "ECANCELED: Operation Canceled",  // 125
    "ENOKEY: Required key not available",  // 126
    "EKEYEXPIRED: Key has expired",  // 127
    "EKEYREVOKED: Key has been revoked",  // 128
    "EKEYREJECTED: Key was rejected by service",  // 129
    "EOWNERDEAD: Owner died",  // 130
    "ENOTRECOVERABLE: State not recoverable",  // 131
};

constexpr const char* kUnknownError = "Unknown error no";

std::atomic<ExceptionHandler> g_exceptionHandler{nullptr};

}  // namespace

void DebugBreakHook() {
    // Deliberately empty; the asm keeps the call from being folded away so a breakpoint holds.
    asm volatile("");
}

CException::CException() noexcept { std::memset(m_message, 0, sizeof m_message); }

void CException::SetMessage(const char* message, const char*, const char* file, int line) noexcept {
    std::snprintf(m_message, sizeof m_message, "Exception [%s:%d] - %s", file ? file : "", line,
                  message ? message : "");
}

void CException::SetMessage(const char* message) noexcept {
    std::snprintf(m_message, sizeof m_message, "Exception - %s", message ? message : "");
}

const char* CStdLibErrException::ErrorText(int number) noexcept {
    if (number < 1 || number > 131) return kUnknownError;
    return kErrorTable[number - 1];
}

CStdLibErrException::CStdLibErrException() noexcept {
    const int number = errno;
    DebugBreakHook();
    std::snprintf(m_message, sizeof m_message, "std lib error: %d [%s]", number, ErrorText(number));
}

ExceptionHandler SetExceptionHandler(ExceptionHandler handler) noexcept {
    g_exceptionHandler.store(handler, std::memory_order_release);
    return handler;
}

int CallExceptionHandler(const char* message) {
    ExceptionHandler handler = g_exceptionHandler.load(std::memory_order_acquire);
    return handler ? handler(message) : 0;
}

}  // namespace kwlib
