/*
 * Copies the environment into a map once and serves lookups from it under one process-wide mutex.
 * CreateEnvironmentSnapshot() must run before the lookups and DestroyEnvironmentSnapshot() after
 * the last of them, since both the table and its mutex live only between the two.
 */
#include "legacy/lib2x/base/Environment.h"

#include <cstring>

#include "legacy/lib2x/base/Synchron.h"

extern char** environ;

namespace ynq {
namespace {

CMutex* environment_mutex = nullptr;
CEnvironmentTable* snapshot = nullptr;

} // namespace

CEnvironmentTable::CEnvironmentTable(char** environment) {
  char** entries = environment ? environment : environ;
  for (; entries && *entries; ++entries) {
    const char* entry = *entries;
    const char* equals = std::strchr(entry, '=');
    // Splits at the first equals sign, so A=b=c is stored as name A with value b=c.
    if (equals)
      m_entries[std::string(entry, equals)] = std::string(equals + 1);
    else
      m_entries[entry] = entry;
  }
}

bool CEnvironmentTable::Contains(const std::string& name) const {
  CAutoLock lock(environment_mutex);
  return m_entries.count(name) != 0;
}

std::string CEnvironmentTable::Get(const std::string& name) const {
  CAutoLock lock(environment_mutex);
  const auto it = m_entries.find(name);
  return it == m_entries.end() ? std::string() : it->second;
}

void CreateEnvironmentSnapshot() {
  // Nothing guards this check itself, so start-up has to make the first call before other threads
  // use the snapshot.
  if (!environment_mutex)
    environment_mutex = new CMutex(CMutex::kRecursive);
  CAutoLock lock(environment_mutex);
  if (!snapshot)
    snapshot = new CEnvironmentTable();
}

void DestroyEnvironmentSnapshot() {
  if (!environment_mutex)
    return;
  {
    // The inner scope releases the lock before the mutex it refers to is deleted below.
    CAutoLock lock(environment_mutex);
    delete snapshot;
    snapshot = nullptr;
  }
  delete environment_mutex;
  environment_mutex = nullptr;
}

const CEnvironmentTable* EnvironmentSnapshot() {
  if (!environment_mutex)
    return nullptr;
  CAutoLock lock(environment_mutex);
  return snapshot;
}

CMutex* EnvironmentMutex() { return environment_mutex; }

} // namespace ynq
