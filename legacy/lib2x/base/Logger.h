// The 2.x library's one logger: levels, decoration, and a sink that writes standard output or a
// log file rotated by size. It is configured only from the environment snapshot taken at load:
// YNQ_LOG_LEVEL, YNQ_LOG_DECORATION, YNQ_LOG_FILE_PATH, YNQ_LOG_FILE_ROTATE_NR and
// YNQ_LOG_FILE_MAX_SIZE. A value it cannot use is replaced (by the default or the nearest limit)
// and reported by one WARN line naming the variable, the value and the value used.
#pragma once

#include <cstdio>
#include <string>

#include "legacy/lib2x/base/Str.h"

namespace ynq {

enum LogLevel { kLogNone = 0, kLogDebug = 1, kLogInfo = 2, kLogWarn = 3, kLogError = 4, kLogCritical = 5 };

// One setting read from its text: the value used and whether the text was a proper value.
struct LogSetting {
  int value;
  bool ok;
};
// The six level names, exactly; anything else gives INFO.
LogSetting ParseLogLevel(const std::string& text);
// A base-10 number: 0 turns decoration off, any other on; no digits turn it off.
LogSetting ParseLogDecoration(const std::string& text);
// A base-10 number limited to 2..100.
LogSetting ParseLogRotateCount(const std::string& text);
// A base-10 number of bytes, at least 100.
LogSetting ParseLogMaxSize(const std::string& text);

class CLogSink {
public:
  virtual ~CLogSink();
  virtual void Write(int level, const CStr& line) = 0;
};

class CStreamSink : public CLogSink {
public:
  // From the snapshot: a rotated file when all three file variables are present and usable (and
  // the process has no raised privileges), standard output otherwise.
  CStreamSink();
  ~CStreamSink() override;
  void Write(int level, const CStr& line) override;

  bool InFileMode() const { return m_file_mode; }
  int RotateCount() const { return m_rotate; }
  int MaxSize() const { return m_max_size; }

private:
  void Rotate();
  void ToStandardOutput();

  std::FILE* m_stream = nullptr;
  bool m_file_mode = false;
  CStr m_path;
  int m_rotate = 0;
  int m_max_size = 0;
  int m_written = 0;
};

class CLogger {
public:
  static void CreateInstance();
  static CLogger* Instance();

  int level = kLogInfo;
  bool decoration = true;
  CLogSink* sink = nullptr;
};

bool IsLogEnabled(int level);
void WriteLog(int level, const char* source, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Makes a new CStreamSink the logger's sink (creating the logger on the way).
void InstallStreamSink();

} // namespace ynq
