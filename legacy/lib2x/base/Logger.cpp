/*
 * Builds the process-wide logger from the environment snapshot and writes its lines to standard
 * output or a rotating file. The first call to IsLogEnabled, WriteLog or InstallStreamSink creates
 * the logger; InstallStreamSink then gives it the sink that WriteLog hands finished lines to.
 * Refused settings are replaced by usable values and queued as warnings, because they turn up
 * before lines can go out, and FlushWarnings writes them afterwards. LogMutex covers writing,
 * swapping the sink and destruction, while a separate mutex covers creation.
 */
#include "legacy/lib2x/base/Logger.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "legacy/lib2x/base/Environment.h"
#include "legacy/lib2x/base/StringPool.h"
#include "legacy/lib2x/base/Synchron.h"

namespace ynq {
namespace {

constexpr const char* kLevelNames[] = {"NONE", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL"};
// Slot 0 differs from the setting names: NONE as a setting turns logging off, while INVALID marks
// a line whose level has no name of its own.
constexpr const char* kLineNames[] = {"INVALID", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL"};

CLogger* logger = nullptr;
bool destroyed = false;
// Stays true once a logger has been made after a destruction, so that CreateInstance does not
// reach its static End object again.
bool recreated = false;
std::mutex creation;
// Settings refused while the logger and its sink were set up, written once lines can go out.
std::vector<std::string> pending_warnings;

// The leading base-10 integer (optional sign), saturated to the int range. `whole` tells whether
// the text was that number and nothing else, `digits` whether it had any.
long long LeadingInteger(const std::string& text, bool& whole, bool& digits) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  long long value = 0;
  const size_t first = i;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The limit is 214748365, so value stays below about 2.2 billion after the next digit and
    // cannot overflow, however many digits follow. Numbers just over INT_MAX pass here and are
    // caught by the tests after the loop.
    if (value > (static_cast<long long>(INT_MAX) + 1) / 10 + 1) {
      saturated = true;
      continue;
    }
    value = value * 10 + (text[i] - '0');
  }
  digits = i > first;
  whole = digits && i == text.size() && !saturated;
  if (negative)
    value = -value;
  if (saturated || value > INT_MAX) {
    whole = false;
    return negative ? INT_MIN : INT_MAX;
  }
  // The sign is already applied, so -2147483648 is kept as a whole number and only smaller ones
  // are saturated.
  if (value < INT_MIN) {
    whole = false;
    return INT_MIN;
  }
  return value;
}

void Warn(const char* variable, const std::string& value, const std::string& used) {
  pending_warnings.push_back(std::string(variable) + ": refused value \"" + value + "\", using " + used);
}

void FlushWarnings() {
  std::vector<std::string> warnings;
  // The list is emptied before anything is written, because IsLogEnabled or WriteLog may create
  // the logger and so come back here; the inner call then finds nothing to repeat.
  warnings.swap(pending_warnings);
  for (const std::string& warning : warnings)
    if (IsLogEnabled(kLogWarn))
      WriteLog(kLogWarn, "logger", "ynq::CLogger::CreateInstance", __LINE__, "%s", warning.c_str());
}

// An unset variable and one set to nothing both give an empty text; present tells them apart.
// Without a snapshot every variable counts as unset.
std::string Setting(const char* name, bool& present) {
  const CEnvironmentTable* table = EnvironmentSnapshot();
  present = table && table->Contains(name);
  return present ? table->Get(name) : std::string();
}

void DestroyLogger() {
  CAutoLock lock(&LogMutex());
  if (logger)
    delete logger->sink;
  delete logger;
  logger = nullptr;
  destroyed = true;
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing.
bool Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

} // namespace

// The match is exact and case-sensitive: "WARN" gives 3, while "warn" falls back to INFO with ok
// false.
LogSetting ParseLogLevel(const std::string& text) {
  for (int i = 0; i <= kLogCritical; ++i)
    if (text == kLevelNames[i])
      return {i, true};
  return {kLogInfo, false};
}

// Any number but zero turns decoration on. "2" gives 1 and is accepted, "1x" gives 1 but is
// refused as text, and "yes" gives 0 and is refused.
LogSetting ParseLogDecoration(const std::string& text) {
  bool whole, digits;
  const long long v = LeadingInteger(text, whole, digits);
  return {v != 0 ? 1 : 0, whole};
}

// Clamped to 2..100, and a clamped value counts as refused: "5" gives 5 and ok, "500" gives 100
// and not ok. Rotate needs at least 2, the live file and one numbered one.
LogSetting ParseLogRotateCount(const std::string& text) {
  bool whole, digits;
  const long long v = LeadingInteger(text, whole, digits);
  const int used = static_cast<int>(v < 2 ? 2 : v > 100 ? 100 : v);
  return {used, whole && used == v};
}

LogSetting ParseLogMaxSize(const std::string& text) {
  bool whole, digits;
  const long long v = LeadingInteger(text, whole, digits);
  const int used = static_cast<int>(v < 100 ? 100 : v);
  return {used, whole && used == v};
}

CLogSink::~CLogSink() = default;

CStreamSink::CStreamSink() {
  bool has_path, has_rotate, has_size;
  const std::string path = Setting("YNQ_LOG_FILE_PATH", has_path);
  const std::string rotate = Setting("YNQ_LOG_FILE_ROTATE_NR", has_rotate);
  const std::string size = Setting("YNQ_LOG_FILE_MAX_SIZE", has_size);
  m_stream = stdout;
  // File logging needs all three variables; with one missing, lines go to standard output without
  // a warning.
  if (!(has_path && has_rotate && has_size))
    return;
  // A process with raised privileges does not let its caller's environment name files to remove,
  // rename and write.
  if (getauxval(AT_SECURE) != 0) {
    Warn("YNQ_LOG_FILE_PATH", path, "standard output (raised privileges)");
    return;
  }
  const LogSetting r = ParseLogRotateCount(rotate);
  if (!r.ok)
    Warn("YNQ_LOG_FILE_ROTATE_NR", rotate, std::to_string(r.value));
  const LogSetting s = ParseLogMaxSize(size);
  if (!s.ok)
    Warn("YNQ_LOG_FILE_MAX_SIZE", size, std::to_string(s.value));
  m_rotate = r.value;
  m_max_size = s.value;
  if (path.empty()) {
    Warn("YNQ_LOG_FILE_PATH", path, "standard output");
    return;
  }
  // Only a regular file is rotated away; a directory or link of that name is left alone.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Warn("YNQ_LOG_FILE_PATH", path, "standard output (not a regular file)");
    return;
  }
  m_path = path;
  // Set before Rotate, which turns it off again on failure; the test after the call relies on
  // that. Rotating at start also moves an earlier run's file aside, so this run begins with an
  // empty one.
  m_file_mode = true;
  Rotate();
  if (!m_file_mode)
    Warn("YNQ_LOG_FILE_PATH", path, std::string("standard output (") + std::strerror(errno) + ")");
}

CStreamSink::~CStreamSink() {
  if (m_file_mode && m_stream && m_stream != stdout)
    std::fclose(m_stream);
}

void CStreamSink::ToStandardOutput() {
  m_file_mode = false;
  m_stream = stdout;
}

void CStreamSink::Rotate() {
  if (m_stream && m_stream != stdout)
    std::fclose(m_stream);
  // Until a new file is open, lines go to standard output, never to the closed stream.
  m_stream = stdout;
  const char* p = m_path.c_str();
  const CStr oldest = CStr::Format("%s.%d", p, m_rotate - 1);
  if (Exists(oldest.c_str()) && std::remove(oldest.c_str()) != 0) {
    std::printf("Error removing logfile: %s\n", oldest.c_str());
    ToStandardOutput();
    return;
  }
  // Works from the highest number down so that each target name is already free. With m_rotate 3,
  // .2 has been removed, .1 becomes .2 and the live file becomes .1; gaps in the numbering are
  // skipped.
  for (int n = m_rotate - 2; n >= 0; --n) {
    const CStr from = n == 0 ? m_path : CStr::Format("%s.%d", p, n);
    if (!Exists(from.c_str()))
      continue;
    const CStr to = CStr::Format("%s.%d", p, n + 1);
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      std::printf("Error moving logfile: %s -> %s\n", from.c_str(), to.c_str());
      ToStandardOutput();
      return;
    }
  }
  // A link standing at the path makes the open fail instead of being followed, and a new file is
  // readable by its owner only.
  const int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  std::FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!file) {
    // close may change errno, which the constructor reads for its warning.
    const int error = errno;
    if (fd >= 0)
      close(fd);
    errno = error;
    ToStandardOutput();
    return;
  }
  m_stream = file;
  m_written = 0;
}

void CStreamSink::Write(int, const CStr& line) {
  // Checked before writing, so a line is not split between files: with a limit of 100 and 95
  // counted, a line of 10 goes to a new file. A line longer than the limit is still written whole.
  if (m_file_mode && static_cast<long long>(m_written) + line.length() > m_max_size)
    Rotate();
  const long long written = static_cast<long long>(m_written) + line.length() + 2;
  // On standard output the count is not reset, so it stops at INT_MAX instead of wrapping.
  m_written = written > INT_MAX ? INT_MAX : static_cast<int>(written);
  std::fputs(line.c_str(), m_stream);
  std::fputc('\n', m_stream);
  std::fflush(m_stream);
}

void CLogger::CreateInstance() {
  {
    std::lock_guard<std::mutex> guard(creation);
    // Callers test logger without this lock, so a second thread may arrive after the first has
    // created it.
    if (logger)
      return;
    if (destroyed) {
      destroyed = false;
      recreated = true;
    }
    auto* created = new CLogger();
    bool present;
    const std::string level = Setting("YNQ_LOG_LEVEL", present);
    if (present) {
      const LogSetting l = ParseLogLevel(level);
      created->level = l.value;
      if (!l.ok)
        Warn("YNQ_LOG_LEVEL", level, "INFO");
    }
    const std::string decoration = Setting("YNQ_LOG_DECORATION", present);
    if (present) {
      const LogSetting d = ParseLogDecoration(decoration);
      created->decoration = d.value != 0;
      if (!d.ok)
        Warn("YNQ_LOG_DECORATION", decoration, d.value ? "1" : "0");
    }
    logger = created;
    if (!recreated) {
      // Ends with the library: at exit, or when a host unloads it (an atexit handler would then
      // point into unmapped code).
      static struct End {
        ~End() { DestroyLogger(); }
      } end;
    }
  }
  // Runs once the creation mutex is free: writing takes LogMutex, and a thread holding that in
  // WriteLog may be waiting for creation.
  FlushWarnings();
}

CLogger* CLogger::Instance() { return logger; }

bool IsLogEnabled(int level) {
  if (!logger)
    CLogger::CreateInstance();
  const int configured = logger->level;
  // A configured level of 0 turns everything off; WARN, which is 3, lets 3, 4 and 5 through.
  return configured > 0 && level >= configured;
}

// The level is not tested here, it only picks the name in a decorated line; callers ask
// IsLogEnabled first, as FlushWarnings does.
void WriteLog(int level, const char* source, const char* function, int line, const char* format, ...) {
  CAutoLock lock(&LogMutex());
  if (!logger)
    CLogger::CreateInstance();
  va_list args;
  va_start(args, format);
  const CStr message = CStr::FormatV(format, args);
  va_end(args);
  CStr text;
  if (logger->decoration) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    text = CStr(stamp) + CStr::Format(" - %s - %s:%d [ %s ] -> ", kLineNames[level >= 0 && level <= 5 ? level : 0],
                                      source ? source : "", line, function ? function : "");
    text.Append(message);
  } else {
    text = message;
  }
  if (logger->sink)
    logger->sink->Write(level, text);
  else
    std::printf("%s\n", text.c_str());
}

void InstallStreamSink() {
  if (!logger)
    CLogger::CreateInstance();
  {
    CAutoLock lock(&LogMutex());
    // The new sink is complete before the old one is deleted. Warnings from its constructor wait
    // in the queue, so the flush after the swap sends them through the new sink.
    CLogSink* sink = new CStreamSink();
    delete logger->sink;
    logger->sink = sink;
  }
  FlushWarnings();
}

} // namespace ynq
