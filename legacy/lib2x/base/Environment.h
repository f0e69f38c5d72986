// The copy of the process environment the 2.x library takes when it is loaded; its settings are
// read from this copy, so later changes of the environment are not seen.
#pragma once

#include <map>
#include <string>

namespace ynq {

class CMutex;

class CEnvironmentTable {
public:
  // From a null-ended list of NAME=VALUE strings (the process environment by default). A string
  // without "=" is both name and value; a later duplicate replaces the earlier value.
  explicit CEnvironmentTable(char** environment = nullptr);

  bool Contains(const std::string& name) const;
  // The value, or the empty string for an absent name.
  std::string Get(const std::string& name) const;

private:
  std::map<std::string, std::string> m_entries;
};

// The process-wide snapshot and its recursive mutex, made and destroyed by library start-up.
void CreateEnvironmentSnapshot();
void DestroyEnvironmentSnapshot();
// The snapshot, or null before start-up or after unload; the pointer is read under the mutex.
const CEnvironmentTable* EnvironmentSnapshot();
CMutex* EnvironmentMutex();

} // namespace ynq
