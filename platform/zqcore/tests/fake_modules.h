// State shared between the layer's module tests and the fake log and trace modules, read through
// each module's exported "FakeModuleState" entry.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

struct FakeLogState {
  std::mutex mu;
  std::atomic<int> getInterfaceCalls{0};
  std::atomic<int> freeInterfaceCalls{0};
  std::atomic<bool> holdGetInterface{false};  // GetCppModuleInterface waits while set
  std::wstring logDirectory;
  std::wstring propertyFile;
  std::vector<std::pair<std::wstring, int>> acquired;  // name, flag
  std::vector<void*> released;
  std::vector<std::wstring> lines;  // "level|formatted text"
  bool writeAnswer = true;
};

struct FakeTraceCall {
  std::wstring kind;  // "trace", "scenario", "usability2", "usability4"
  std::wstring name;
  std::vector<std::wstring> values;
  int phase = -1;
  DWORD word1 = 0, word2 = 0;
  bool flag = false;
};

struct FakeTraceState {
  std::mutex mu;
  std::atomic<int> getInterfaceCalls{0};
  bool burnTestMode = false;
  DWORD mainThreadId = 0;
  bool withSettings = true;
  std::wstring burnTestList;  // answer for "burntestlist"
  std::vector<std::wstring> settingKeys;
  std::vector<FakeTraceCall> calls;
};

// The entry-point module: the daily-update entry and the UI-units list-item factories, counting
// their calls (installed as "DailyUpdate.so" or "ZURAVovod.so").
struct FakeEntryState {
  std::atomic<int> zorEntryCalls{0};
  std::atomic<size_t> zorEntryThread{0};  // std::hash of the calling thread's id
  std::atomic<int> loadConfigCalls{0};
  std::atomic<int> createItemCalls{0};
};

typedef void* (*PFN_FakeModuleState)();
