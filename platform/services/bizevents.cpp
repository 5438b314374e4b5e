/*
 * Delivers login events to the components listed in a text file and records each attempt.
 * RaiseBizEvent picks the thread: it calls Deliver directly or queues it for the GUI thread.
 * Deliver reads the sinks file, gets each sink from the core by class id and calls it, so one
 * sink's failure does not stop the next. The mutex guards only the file path and is not held while
 * sinks run. NewFieldTree builds parameter objects that can be passed along with an event.
 */
#include "platform/services/bizevents.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "platform/base/codepage.h"
#include "platform/base/format.h"
#include "platform/base/sync.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

struct State {
  std::mutex mu;
  std::wstring file;
};
State& St() {
  static auto* s = new State;
  return *s;
}

std::wstring Trim(const std::wstring& s) {
  const size_t b = s.find_first_not_of(L" \t\r");
  if (b == std::wstring::npos) return std::wstring();
  // The first search found a character to keep, so this one finds one too. "\r" is in the set
  // because lines are split at "\n" only.
  return s.substr(b, s.find_last_not_of(L" \t\r") - b + 1);
}

void Complain(const std::wstring& text) { std::fprintf(stderr, "login events: %s\n", qx::WideToUtf8Std(text).c_str()); }

void Deliver(LONG eventId, const std::wstring& userId, IXParam* params) {
  // Path and file are read afresh for each event, so a change takes effect with the next one.
  const std::wstring file = BizEventSinksFile();
  std::vector<BizEventSinkEntry> sinks;
  std::vector<std::wstring> errors;
  if (!ReadBizEventSinks(file, &sinks, &errors)) {
    Complain(L"cannot read the sinks file " + file + L"; event " + std::to_wstring(eventId) + L" reaches nobody");
    return;
  }
  for (const auto& e : errors) Complain(e);
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) {
    Complain(L"no core runtime; event " + std::to_wstring(eventId) + L" reaches nobody");
    return;
  }
  // One string serves all sinks and is freed after the loop; a sink that wants to keep it must
  // copy it.
  BSTR user = SysAllocStringLen(userId.data(), static_cast<UINT>(userId.size()));
  for (const auto& sink : sinks) {
    const std::wstring who = sink.name + L" " + qx::GuidToString(sink.clsid);
    IBizEventSink* target = nullptr;
    HRESULT hr = core->GetInstance(sink.clsid, nullptr, IID_IBizEventSink, reinterpret_cast<void**>(&target));
    if (FAILED(hr) || !target) {
      // Success with a null pointer becomes a failure code, so the log does not show a delivery
      // that never happened.
      if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
      Complain(qx::Format(L"no sink %s for event %d (0x%08lx)", who.c_str(), eventId, hr));
      Log().Add({"OnBizEvent", {sink.name, userId}, {eventId, hr}});
      continue;
    }
    // Catching here keeps the loop going and makes sure the Release below is reached.
    try {
      hr = target->OnBizEvent(eventId, user, params);
      if (FAILED(hr)) Complain(qx::Format(L"%s failed event %d (0x%08lx)", who.c_str(), eventId, hr));
    } catch (const std::exception& ex) {
      hr = E_UNEXPECTED;
      Complain(qx::Format(L"%s threw on event %d: %S", who.c_str(), eventId, ex.what()));
    } catch (...) {
      hr = E_UNEXPECTED;
      Complain(qx::Format(L"%s threw on event %d", who.c_str(), eventId));
    }
    target->Release();
    Log().Add({"OnBizEvent", {sink.name, userId}, {eventId, hr}});
  }
  SysFreeString(user);
  core->Release();
}

}  // namespace

bool ReadBizEventSinks(const std::wstring& path, std::vector<BizEventSinkEntry>* sinks,
                       std::vector<std::wstring>* errors) {
  std::string bytes;
  if (!qx::ReadFileBytes(path, &bytes)) return false;
  // A byte order mark would otherwise stand before the "{" and spoil the first line.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  const std::wstring text = qx::Utf8ToWideStd(bytes);
  size_t pos = 0;
  // The number goes up for blank and rejected lines too, so messages point at the real line of the
  // file.
  for (int lineNo = 1; pos < text.size(); ++lineNo) {
    const size_t nl = text.find(L'\n', pos);
    std::wstring line = text.substr(pos, nl == std::wstring::npos ? std::wstring::npos : nl - pos);
    pos = nl == std::wstring::npos ? text.size() : nl + 1;
    const size_t hash = line.find(L'#');
    // Cut before trimming, so a line with only a comment counts as blank; a name therefore cannot
    // contain "#".
    if (hash != std::wstring::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t close = line.find(L'}');
    BizEventSinkEntry entry{};
    // The closing brace is tested first because close + 1 is used as a length. "{GUID} Name" gives
    // the part up to "}" to the parser and the rest to the name.
    if (line[0] != L'{' || close == std::wstring::npos ||
        !qx::GuidFromString(line.substr(0, close + 1).c_str(), &entry.clsid)) {
      if (errors) errors->push_back(path + L":" + std::to_wstring(lineNo) + L": no {class id} at the start");
      continue;
    }
    entry.name = Trim(line.substr(close + 1));
    if (entry.name.empty()) {
      if (errors) errors->push_back(path + L":" + std::to_wstring(lineNo) + L": no name after the class id");
      continue;
    }
    sinks->push_back(std::move(entry));
  }
  return true;
}

void SetBizEventSinksFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().file = path;
}

std::wstring BizEventSinksFile() {
  {
    std::lock_guard<std::mutex> lock(St().mu);
    // Returned by value, so the copy is made while the lock is still held.
    if (!St().file.empty()) return St().file;
  }
  return qx::GetExecutableDir() + L"sim/bizevent_sinks.txt";
}

void RaiseBizEvent(LONG eventId, const std::wstring& userId, IXParam* params) {
  const DWORD gui = qx::gui::GuiThreadId();
  // 0 means there is no GUI thread yet, so the event is delivered on the calling thread.
  if (gui == 0 || gui == GetCurrentThreadId()) {
    Deliver(eventId, userId, params);
    return;
  }
  // The caller may release its reference as soon as this returns. This extra one belongs to the
  // shared pointer and is dropped with its last copy, whether the task ran or was refused.
  if (params) params->AddRef();
  std::shared_ptr<IXParam> held(params, [](IXParam* p) {
    if (p) p->Release();
  });
  if (!qx::gui::QueueTask([eventId, userId, held] { Deliver(eventId, userId, held.get()); }))
    Complain(L"cannot reach the GUI thread; event " + std::to_wstring(eventId) + L" is dropped");
}

IXParam* NewFieldTree(const std::vector<std::pair<std::wstring, std::wstring>>& fields) {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return nullptr;
  IXParam* tree = nullptr;
  core->CreateXParamObject(&tree);
  core->Release();
  if (!tree) return nullptr;
  IXParamNode* root = nullptr;
  bool ok = SUCCEEDED(tree->GetRoot(&root)) && root;
  for (const auto& [name, value] : fields) {
    IXParamNode* child = nullptr;
    // Once a step fails, ok stays false and the && chain makes no more nodes for the remaining
    // fields.
    ok = ok && root->CreateNode(&child) && child && child->SetName(name.c_str(), static_cast<int>(name.size())) &&
         child->SetText(value.c_str(), static_cast<int>(value.size())) && root->AppendChild(child);
    // Drops this function's reference whether or not the child was appended.
    if (child) child->Release();
  }
  if (root) root->Release();
  // A half-built tree is not returned: the caller gets every field or null.
  if (!ok) {
    tree->Release();
    return nullptr;
  }
  return tree;
}

std::vector<ServiceCall> GetBizEventCalls() { return Log().Calls(); }
void ClearBizEventCalls() { Log().Clear(); }

}  // namespace qx::services
