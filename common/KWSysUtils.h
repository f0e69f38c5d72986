#pragma once
// The foundation's shared routines.
//
// Debug output: one line per event, "mm.dd hh:nn:ss.zzz; {tid}; name; msg", sent to the debugger
// channel (platform/WinDebug.h: standard error or a host callback) and, while one is open, to the
// rotating debug file. Thread names, call-stack names and the fatal error handler that counts
// access violations and reacts to out-of-memory conditions live here too.
//
// System utilities: GUID arrays, enumeration and set names, string splitting, file routines,
// clocks, facts about the system and its locale, and the two routines that ask servers for
// compressed answers and unpack them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/KWData.h"
#include "platform/CallStack.h"
#include "platform/Classes.h"
#include "platform/Format.h"
#include "platform/Guid.h"
#include "platform/MainThread.h"
#include "platform/SysUtils.h"
#include "platform/TypInfo.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWSysUtils, Exception);
// A compressed answer that is corrupt, truncated or larger than a packet may be.
KW_DECLARE_EXCEPTION(EKWInvalidCompressedData, EKWSysUtils);
// Stand-ins for the runtime's classes of the same names.
KW_DECLARE_EXCEPTION(EAccessViolation, Exception);
KW_DECLARE_EXCEPTION(EFileStreamError, EStreamError);

// ---------------------------------------------------------------------------------------------
// Process end

// Set by the first exit handler of the services (never cleared): from then on nothing logs in or
// reconnects again, since the libraries under the services are about to end.
void MarkProcessExiting() noexcept;
bool ProcessExiting() noexcept;

// ---------------------------------------------------------------------------------------------
// Debug lines

// "mm.dd hh:nn:ss.zzz; {tid}; name; msg" to the debugger channel, then to the debug file.
// Never raises.
void DebugPrint(const std::string& msg) noexcept;
// Msg to the debugger channel when its switch is on; nothing else.
void OutputDebugPrint(const std::string& msg) noexcept;
void DebugPrintFmt(std::string_view fmt, const TVarRecList& args) noexcept;

// The debugger-channel switch ("OutputDebugString"/"Enabled" of the debug options); on at start.
bool IsOutputDebugStringEnabled() noexcept;
void SetOutputDebugStringEnabled(bool AValue) noexcept;

// "<ClassName>: <Message>" of an exception; the overload without argument does it for the
// exception being handled and gives an empty text when there is none.
std::string ExceptionMsg(const std::exception& e);
std::string ExceptionMsg();

// Exception lines. Each swallows whatever fails while it writes, then hands the exception to
// TFatalErrorHandler::OnException.
void DebugPrintException() noexcept;
void DebugPrintException(const std::exception& e) noexcept;
void DebugPrintException(const std::string& str, const std::exception& e) noexcept;
void DebugPrintExceptionFmt(std::string_view fmt, const TVarRecList& args, const std::exception& e) noexcept;
// "Error in <routine>: <ExceptionMsg>"; the Ln forms give the routine as "name(ln=N)".
void DebugPrintProcException(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcException(const std::exception& e, TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcLnException(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcLnException(const std::exception& e, TCallerLocation where = TCallerLocation::Current()) noexcept;

// No exception leaves a thread of the kit: loops and workers run each step through
// CallAndLogErrors, which logs "Error in <routine>: ..." and carries on. True when AProc returned
// normally.
template <class F>
bool CallAndLogErrors(F&& AProc, TCallerLocation AWhere = TCallerLocation::Current()) noexcept {
    try {
        AProc();
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e, AWhere);
    } catch (...) {
        DebugPrintProcException(AWhere);
    }
    return false;
}

// Lines that name the calling routine.
void DebugPrintProc(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcBegin(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcEnd(TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcMsg(const std::string& msg, TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcLnMsg(const std::string& msg, TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcMsgFmt(std::string_view fmt, const TVarRecList& args,
                          TCallerLocation where = TCallerLocation::Current()) noexcept;
void DebugPrintProcLnMsgFmt(std::string_view fmt, const TVarRecList& args,
                            TCallerLocation where = TCallerLocation::Current()) noexcept;
// "name(p1, p2, ...)".
void DebugPrintProcParams(const std::vector<std::string>& AParams,
                          TCallerLocation where = TCallerLocation::Current()) noexcept;

// The calling routine as the lines above show it: "name" and "name(ln=N)".
std::string CallerProc(TCallerLocation where = TCallerLocation::Current());
std::string CallerProcLn(TCallerLocation where = TCallerLocation::Current());

// ---------------------------------------------------------------------------------------------
// Call stacks (backtrace with demangled symbol names; no source lines are known, so lines read 0)

inline constexpr const char* kUnknownProcLocation = "Unknown proc location";
inline constexpr const char* kInvalidProcLocation = "Invalid proc location";

// Whether routine names can be found for return addresses of the module.
extern std::atomic<bool> GDebugInfoAvailable;

struct TKWLocationInfo {
    const void* Address = nullptr;
    std::string ProcedureName;  // demangled, parameters cut; empty when unknown
    std::string SourceName;     // the module file
    int LineNumber = 0;
    int OffsetFromProcName = 0;
    int OffsetFromLineNumber = 0;
};

// The routine ALevel frames above the caller of CallStackLevel (0 = that caller itself).
std::string CallStackLevel(int ALevel);
std::string CallStackLevelLn(int ALevel);
// The routine that called the caller of CallerCallerProc's caller.
std::string CallerCallerProc();
// The bare routine name of that level: what follows the last "." or "::".
std::string ExtractedCallerProc(int ALevel);
// Frames of the current stack above the caller, AIgnoreLevels of them skipped first.
std::vector<TKWLocationInfo> GetCallStackInfoArray(int AIgnoreLevels);
// A demangled symbol cut to "Class::Routine" (parameters and return type dropped).
std::string ProcNameFromSymbol(const std::string& ASymbol);
// The frame text of a call-stack tree: "[%x] %s (ln: %d) {ofpn: %d} [ofln: %d]".
std::string CallStackFrameText(const TKWLocationInfo& AInfo);

// ---------------------------------------------------------------------------------------------
// Thread names

enum TKWThreadNameFlag : unsigned {
    tnDontDebugPrintName = 1u << 0,
    tnDontSendNameToDebugger = 1u << 1,
    tnForceSendNameToDebugger = 1u << 2,
};
using TKWThreadNameFlags = unsigned;

// Keeps the first 255 characters of AName for the calling thread, prints "New thread started"
// unless tnDontDebugPrintName, and hands the name to the debugger when one is attached or when
// forced.
void SetCurrentThreadName(const std::string& AName, TKWThreadNameFlags AFlags = 0) noexcept;
// The stored name, or the thread id in decimal for a thread that never named itself.
std::string GetCurrentThreadName();
// Whether a debugger (a tracer) is attached to the process.
bool IsDebugging();

// ---------------------------------------------------------------------------------------------
// The debug file: ten names used in turn, each file reopened (truncated) after the size limit.

inline constexpr int kDebugFileCount = 10;
inline constexpr int64_t kDefaultDebugFileSizeLimit = 50'000'000;

void SetDebugFileNames(const std::vector<std::string>& ANames);  // kDebugFileCount names
std::vector<std::string> GetDebugFileNames();
void SetDebugFileIndex(int AIndex);
int GetDebugFileIndex();
// Bytes after which the next line goes to the next file.
void SetDebugFileSizeLimit(int64_t ALimit);
// Creates the file of the current index anew; a failure leaves it closed and is logged.
void OpenDebugFile() noexcept;
// Closes the open file (if any) and advances the index (9 wraps to 0).
void CloseDebugFile() noexcept;
bool IsDebugFileOpen();

// ---------------------------------------------------------------------------------------------
// The fatal error handler

using TKWOutOfMemoryProc = std::function<void()>;
using TKWTooManyAccessViolationProc = std::function<void(int ACount)>;
// Exception dumps belong to the dump unit, which installs its routine here.
using TKWExceptionDumpProc = std::function<void(const std::exception& E)>;
// Busy workers and pending work items of the system pool, installed by the pool unit.
using TKWWorkerPoolFiguresProc = std::function<void(int& ABusyWorkers, int& APendingItems)>;

class TFatalErrorHandler {
public:
    // Out-of-memory (EOutOfMemory, EKWMemOutOfMemory, EThread, std::bad_alloc) and access
    // violations get their branch; other exceptions nothing.
    static void OnException(const std::exception& E);
    static void OnException();
    // Counts; the first nine are dumped; beyond 1000 the too-many procedure is called.
    static void OnAccessViolation(const std::exception& E);
    static void OnOutOfMemoryHandler(const std::exception& E);

    static void SetOutOfMemoryHandler(TKWOutOfMemoryProc AProc);
    static void SetTooManyAccessViolationHandler(TKWTooManyAccessViolationProc AProc);
    static void SetExceptionDumpProc(TKWExceptionDumpProc AProc);
    static void SetWorkerPoolFiguresProc(TKWWorkerPoolFiguresProc AProc);

    static int AccessViolationCount();
    static void ResetAccessViolationCount();  // for hosts that restart their supervision

    // Catches SIGSEGV and SIGBUS: the fault is counted and a short note with the stack written
    // to standard error, then the signal takes its default course (the process ends).
    static void InstallAccessViolationSignalHandlers();
};

// ---------------------------------------------------------------------------------------------
// Process-wide values set at start

extern std::atomic<int64_t> ProgramStartTime;  // UTC milliseconds since 1601
// The module's own file (the library, or the program it is linked into).
std::string ApplicationModuleFileName();
// Folder of the module, with a trailing "/".
std::string ApplicationExecutablesPath();
// The module's instance folder, with a trailing "/"; created when missing.
std::string ApplicationDatasPath();
void SetApplicationDatasPath(const std::string& APath);

// ---------------------------------------------------------------------------------------------
// GUIDs

using TGUIDDynArray = std::vector<TGUID>;

bool IsNullGUID(const TGUID& G);
bool IsGUIDInGUIDArray(const TGUIDDynArray& A, const TGUID& G);
int GetGUIDIndexInGUIDArray(const TGUIDDynArray& A, const TGUID& G);
bool AreGUIDsInGUIDArray(const TGUIDDynArray& ASubset, const TGUIDDynArray& A);
// Same length and every member of A occurs in B.
bool IsEqualGUIDArray(const TGUIDDynArray& A, const TGUIDDynArray& B);
int AddGUIDToGUIDArray(TGUIDDynArray& A, const TGUID& G);
int AddDistinctGUIDToGUIDArray(TGUIDDynArray& A, const TGUID& G);
void AddGUIDArrayToGUIDArray(TGUIDDynArray& A, const TGUIDDynArray& ASource);
void RemoveGUIDFromGUIDArray(TGUIDDynArray& A, int AIndex);
void RemoveGUIDFromGUIDArray(TGUIDDynArray& A, const TGUID& G);
std::string GUIDToString(const TGUID& G);
TGUID StringToGUID(const std::string& S);  // raises EConvertError on a malformed text
TGUID CreateGUID();
// GUIDToAnsiString and AnsiStringToGUID are the data tree's (common/KWData.h).

// ---------------------------------------------------------------------------------------------
// Enumerations and sets, by a type description of the enumeration

// The ordinal of a value, read with the width of the enumeration's own ordinal type.
template <class E>
int32_t EnumToInteger(PTypeInfo, const E& AValue) {
    static_assert(std::is_enum_v<E> || std::is_integral_v<E>);
    return static_cast<int32_t>(AValue);
}
// 0 <= ordinal < number of members.
bool InEnumRange(PTypeInfo ATypeInfo, int32_t AOrdinal);
template <class E>
bool InEnumRange(PTypeInfo ATypeInfo, const E& AValue) {
    return InEnumRange(ATypeInfo, EnumToInteger(ATypeInfo, AValue));
}
// The member's name, empty when out of range.
std::string EnumToString(PTypeInfo ATypeInfo, int32_t AOrdinal);
std::string EnumToAnsiString(PTypeInfo ATypeInfo, int32_t AOrdinal);
template <class E>
std::string EnumToAnsiString(PTypeInfo ATypeInfo, const E& AValue) {
    return EnumToString(ATypeInfo, EnumToInteger(ATypeInfo, AValue));
}
// Names of the members present in a set value (bit n stands for ordinal n), in ordinal order.
std::vector<std::string> GetSetAsStringDynArray(PTypeInfo ATypeInfo, uint64_t ASet);

// ---------------------------------------------------------------------------------------------
// Strings and numbers

using TStringDynArray = std::vector<std::string>;

// The texts between delimiters, empty ones kept; an empty text gives none.
TStringDynArray SplitString(std::string_view AText, char ADelimiter);
// At the first "/": AFirst the part before, APath the rest; without "/" AFirst takes all.
void SplitPathFirst(std::string& APath, std::string& AFirst);
int AddStringToStringArray(TStringDynArray& A, const std::string& S);
int AddAnsiStringToAnsiStringArray(TStringDynArray& A, const std::string& S);
std::string IntToAnsiStr(int64_t AValue);
int32_t AnsiStrToInt(std::string_view AText);  // raises EConvertError
// An IPv4 address in network byte order as dotted text.
std::string IPToAnsiString(uint32_t AIP);
std::vector<uint8_t> StringToUTF8Bytes(const std::string& S);
std::string UTF8BytesToString(const std::vector<uint8_t>& ABytes);
// 1 + the number of CR LF pairs, less 1 when the text ends with one.
int GetTextLineCount(std::string_view AText);
std::vector<uint8_t> GetRandomBytes(size_t ACount);

// A method reference: code and object.
struct TMethod {
    const void* Code = nullptr;
    const void* Data = nullptr;
};
bool IsEqualMethod(const TMethod& A, const TMethod& B);

template <class T>
T InterlockedExchange(T& ATarget, T AValue) {
    return std::atomic_ref<T>(ATarget).exchange(AValue);
}

// ---------------------------------------------------------------------------------------------
// Files, clocks and the machine

// Adler-32 of the bytes, starting value 1.
uint32_t CalculateCheckSum(const void* ABuffer, size_t ALength);
// Creates a folder and its missing parents with the given mode; true when it exists afterwards.
bool ForceDirectories(const std::string& APath, unsigned AMode = 0755);
// -1 for a missing file or a folder.
int64_t GetFileSize64(const std::string& AFileName);
// Creates or truncates the file and writes the buffer with write-through.
void SaveToFileWriteThrough(const std::string& AFileName, const void* ABuffer, size_t ACount);
// Replaces the file's contents without ever leaving a cut file: the bytes go to a temporary file
// beside it, which is flushed to disk and then renamed over the old one. A new file gets AMode; a
// file that exists keeps its permission bits. On any failure the temporary file is removed, the old
// file stays as it was, and EFCreateError (the file cannot be made) or EWriteError is raised.
void ReplaceFileContents(const std::string& AFileName, const void* ABuffer, size_t ACount, unsigned AMode = 0600);
// \ / : * ? " < > |
bool IsInvalidFileNameChar(char C);
bool HasInvalidFileNameChar(std::string_view AName);
void ReplaceInvalidFileNameChars(std::string& AName, char AReplacement);
int64_t GetPerformanceCounter();
int64_t GetPerformanceFrequency();
int GetCurrentProcessThreadCount();

// The user's locale as the runtime's record of it (language identifiers of the locale's name).
struct TSysLocale {
    uint32_t DefaultLCID = 0x0409;
    uint32_t PriLangID = 0x09;
    uint32_t SubLangID = 0x01;
    bool FarEast = false;
    bool MiddleEast = false;
};
TSysLocale SysLocale();
// A new tree: integers "DefaultLCID", "PriLangID", "SubLangID", Booleans "FarEast", "MiddleEast".
IKWDataPtr SysLocaleToKWData(const TSysLocale& ALocale);

// A new tree: text "Time|TID|TName" ("hh:nn:ss.zzz|[tid]|name"), then one text item per frame
// of the caller's stack named "1", "2", ...; without call-stack information a single unnamed
// string "Unknown proc location".
IKWDataPtr GetCallStackData();

// The screen cursor stand-in: set only when called on the main thread.
inline constexpr int crDefault = 0;
inline constexpr int crHourGlass = -11;
void SetMainThreadCursor(int ACursor);
void SetHourGlassCursor();
void RestoreDefaultCursor();
int GetMainThreadCursor();

// The system's version facts.
extern std::atomic<bool> IsWindowsVista;
extern std::atomic<bool> IsWindows7;
extern std::atomic<bool> IsWindowsServer;
void DetermineWindowsVersion();

// Locale: day names, the date separator and the two date formats chosen by the short date
// format's order.
struct TKWLocaleDateInfo {
    std::string ShortDateFormat;  // in the runtime's letters ("M/d/yyyy", "dd.MM.yyyy", ...)
    char DateSeparator = '/';
    std::string ShortDayNames[7];
    std::string LongDayNames[7];
};
// The system locale's values (LC_TIME), or false when they cannot be read.
bool GetSystemLocaleDateInfo(TKWLocaleDateInfo& AInfo);

struct TKWDateFormatStrings {
    char DateSeparator = '/';
    std::string ShortDayNames[7];
    std::string LongDayNames[7];
    std::string DateFormat;      // 'mm"/"dd"/"yy' and its day-first and year-first forms
    std::string DayMonthFormat;  // two parts around the quoted separator
};
TKWDateFormatStrings DateFormatStrings();
// Replaces the date separator by the locale's; keeps the old one when the locale has none.
void FixDateSeparator(const TKWLocaleDateInfo* AInfo);
void InitDateFormatStrings();
void InitDateFormatStrings(const TKWLocaleDateInfo& AInfo);

enum TKWMeasurementSystem { msMetric, msImperial };
struct TKWMeasurementUnits {
    TKWMeasurementSystem System = msMetric;
    std::string MeterText = "m";
    std::string KmText = "km";
    std::string KmphText = "km/h";
    double Factors[2] = {1.0, 1.0};  // metres per short unit, kilometres per long unit
};
TKWMeasurementUnits MeasurementUnits();
void InitMeasurementUnitLocalization();
void InitMeasurementUnitLocalization(bool AUnitedStates);

void SetLowFragmentationHeaps();

// ---------------------------------------------------------------------------------------------
// Compressed answers

// The switch that suppresses compression requests (video monitoring with bandwidth limit -1).
extern std::atomic<bool> GDontRequestCompressions;
// The largest inflated answer accepted: a packet's limit.
inline constexpr size_t kMaxInflatedResponseSize = 64u * 1024 * 1024;

// Inflates a complete zlib stream in 32768-byte steps. A corrupt or truncated stream, or one
// that inflates beyond AMaxSize, raises EKWInvalidCompressedData.
std::vector<uint8_t> InflateZLibStream(const void* AData, size_t ASize,
                                       size_t AMaxSize = kMaxInflatedResponseSize);

// Unless suppressed, adds "__Compressions" = ["ZLib"] to the request (creating it when absent).
void AddRequestCompressions(IKWDataPtr& AData);
// A response whose "__Compression" is "ZLib" is replaced by the tree inflated from its "Data";
// any other response stays. A bad compressed response raises EKWInvalidCompressedData (or the
// tree reader's error for bytes that are no tree).
void UnpackCompressedResponse(IKWDataPtr& AData);

}  // namespace kw
