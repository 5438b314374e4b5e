/*
 * Provides two event-reporting objects whose calls are recorded locally. Their methods all go
 * through Record, which builds one entry, appends it to a log file as a line of JSON and then
 * keeps it in memory for GetUacRecords. A static object registers both classes, so callers can
 * create them by class id. The entries and the tree formatter sit in one shared Recorder, whose
 * mutex every access takes.
 */
#include "platform/services/uac.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "platform/base/codepage.h"
#include "platform/services/comobject.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct Recorder {
  // Guards both fields below and is also held while a line is written, so the file and the vector
  // get entries in the same order.
  std::mutex mu;
  std::vector<UacRecord> records;
  std::function<std::wstring(IUnknown*)> formatter;
};
Recorder& R() {
  // Never deleted, so a call made during static destruction at exit still finds a live mutex.
  static Recorder* r = new Recorder;
  return *r;
}

std::string JsonText(const std::wstring& w) {
  std::string s = qx::WideToUtf8Std(w), out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// Opened for each line, so that a log moved away or deleted meanwhile is started afresh at its
// place; the folder is made only when the file cannot be opened for want of it.
void AppendLine(const std::string& path, const std::string& line) {
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    // The error_code overload keeps a failure from throwing; the second open then fails and the
    // line is dropped, while the entry still reaches memory.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd = ::open(path.c_str(), flags, 0666);
  }
  if (fd < 0) return;
  qx::WriteAllFd(fd, line.data(), line.size());
  ::close(fd);
}

void Record(const char* op, LONG kind, LPCOLESTR name, std::vector<LONG> values, IUnknown* tree) {
  UacRecord rec;
  rec.op = op;
  rec.kind = kind;
  rec.name = name ? name : L"";
  rec.values = std::move(values);
  if (tree) {
    // The entry holds its own reference, given back by the deleter once the last copy of the entry
    // is gone, so the tree outlives the caller's use of it.
    tree->AddRef();
    rec.tree = std::shared_ptr<IUnknown>(tree, [](IUnknown* t) { t->Release(); });
  }
  Recorder& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  // The text is taken now because the tree may change later. The formatter runs with the lock
  // held, so it must not call back into this recorder, which would deadlock.
  if (tree && r.formatter) rec.treeText = r.formatter(tree);

  std::string line = "{\"op\":\"" + rec.op + "\",\"kind\":" + std::to_string(rec.kind) + ",\"name\":" + JsonText(rec.name) +
                     ",\"values\":[";
  for (size_t i = 0; i < rec.values.size(); ++i) line += (i ? "," : "") + std::to_string(rec.values[i]);
  line += "]";
  // A given tree always writes this key, with an empty string when no formatter is set; without a
  // tree the key is left out.
  if (tree) line += ",\"tree\":" + JsonText(rec.treeText);
  line += "}\n";
  AppendLine(UacLogPath(), line);
  // Only the newest records stay in memory in a long run; the file keeps them all.
  if (r.records.size() >= 10000) r.records.erase(r.records.begin(), r.records.begin() + 1000);
  // At 10000 entries the oldest 1000 go first, so this push leaves 9001 and the next trim is 999
  // calls away.
  r.records.push_back(std::move(rec));
}

class UacClientObject final : public ComObject<IUacClient> {
 public:
  HRESULT Init(LPCOLESTR serverUrl) override {
    Record("Init", 0, serverUrl, {}, nullptr);
    return S_OK;
  }
  HRESULT Uninit() override {
    Record("Uninit", 0, nullptr, {}, nullptr);
    return S_OK;
  }
  HRESULT TrackEvent(LONG kind, LPCOLESTR name, LONG value1, LONG value2, IUnknown* params, LONG value3) override {
    Record("TrackEvent", kind, name, {value1, value2, value3}, params);
    return S_OK;
  }
  HRESULT TrackUsabilityRecord(LONG kind, LPCOLESTR name, IUnknown* params) override {
    Record("TrackUsabilityRecord", kind, name, {}, params);
    return S_OK;
  }
  HRESULT TrackListEvent(LONG kind, LPCOLESTR name, IUnknown* list) override {
    Record("TrackListEvent", kind, name, {}, list);
    return S_OK;
  }
  HRESULT TrackValueEvent(LONG kind, LPCOLESTR text, LONG value) override {
    Record("TrackValueEvent", kind, text, {value}, nullptr);
    return S_OK;
  }
};

class UacEventSourceObject final : public ComObject<IUacEventSource> {
 public:
  HRESULT Start() override {
    Record("Start", 0, nullptr, {}, nullptr);
    return S_OK;
  }
  HRESULT Stop() override {
    Record("Stop", 0, nullptr, {}, nullptr);
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_UacClient, [](REFIID iid, void** ppv) {
      return HandOut(new UacClientObject, iid, ppv);
    });
    qx::zqcore::RegisterClass(CLSID_UacEventSource, [](REFIID iid, void** ppv) {
      return HandOut(new UacEventSourceObject, iid, ppv);
    });
  }
} g_registration;

}  // namespace

std::vector<UacRecord> GetUacRecords() {
  Recorder& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.records;
}

// Empties memory only; lines already in the log file stay.
void ClearUacRecords() {
  Recorder& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  r.records.clear();
}

std::string UacLogPath() {
  std::string root = qx::NativePath(qx::GetMachineRoot());
  // Adds the separator only when missing, so a root with or without a final slash gives the same
  // path.
  if (!root.empty() && root.back() != '/') root.push_back('/');
  return root + "AppData/DedUdiderivo/uac/uac_events.log";
}

// Applies to later entries only, since each keeps the text made when it was recorded; an empty
// function turns the text off.
void SetUacTreeFormatter(std::function<std::wstring(IUnknown* tree)> formatter) {
  Recorder& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  r.formatter = std::move(formatter);
}

}  // namespace qx::services
