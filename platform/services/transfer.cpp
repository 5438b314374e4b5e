/*
 * Simulates the file, folder and offline-file transfer services. Static registration ties each
 * service class to a factory, so the core can make them by class id. File and folder sessions must
 * first be put into a table with AddSimTransferSession; FindSession then hands out a new object
 * holding a copy of the entry. Offline sessions are made on request instead, and what they are
 * given goes into a call log that tests read back. Tables, log, switch and session counter live in
 * one process-wide state.
 */
#include "platform/services/transfer.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/transfer.h"

namespace qx::services {
namespace {

struct Parties {
  std::wstring first, second;
};
// The mutex guards the two tables; the switch and the counter are atomic because they are used
// without it.
struct State {
  std::mutex mu;
  CallLog log;
  std::map<std::wstring, Parties> files, folders;
  std::atomic<bool> takes{true};
  std::atomic<int> nextSession{1};
};
State& St() {
  // Allocated once and never freed, so it outlasts every static object that might still use it at
  // exit.
  static auto* s = new State;
  return *s;
}

class Session final : public ComObject<ITransferSession> {
 public:
  explicit Session(Parties p) : p_(std::move(p)) {}
  HRESULT GetFirstPartyId(BSTR* id) override { return HandOutText(p_.first, id); }
  HRESULT GetSecondPartyId(BSTR* id) override { return HandOutText(p_.second, id); }

 private:
  Parties p_;
};

// An unknown id gives E_FAIL with the output already null. Files and folders have separate tables,
// so the same id can stand in both.
HRESULT Find(bool folder, BSTR sessionId, ITransferSession** session) {
  if (!session) return E_POINTER;
  *session = nullptr;
  std::lock_guard<std::mutex> lock(St().mu);
  auto& table = folder ? St().folders : St().files;
  auto it = table.find(Text(sessionId));
  if (it == table.end()) return E_FAIL;
  // The session gets its own copy of the parties and stays usable after the tables are cleared.
  return HandOut(new Session(it->second), __uuidof(ITransferSession), reinterpret_cast<void**>(session));
}

class FileTransfer final : public ComObject<IFileTransferService> {
 public:
  HRESULT FindSession(BSTR id, ITransferSession** s) override { return Find(false, id, s); }
};
class FolderTransfer final : public ComObject<IFolderTransferService> {
 public:
  HRESULT FindSession(BSTR id, ITransferSession** s) override { return Find(true, id, s); }
};

class OfflineSession final : public ComObject<IOfflineFileSession> {
 public:
  explicit OfflineSession(std::wstring id) : id_(std::move(id)) {}
  HRESULT GetSessionId(BSTR* id) override { return HandOutText(id_, id); }
  HRESULT SetFileData(LONG type, BSTR name, BSTR url, BSTR ext, BSTR md5, ULONG size) override {
    St().log.Add({"Offline.SetFileData", {id_, Text(name), Text(url), Text(ext), Text(md5)},
                  {type, static_cast<LONG>(size)}});
    return S_OK;
  }
  HRESULT SetExpire(ULONGLONG expire) override {
    // The log holds LONG numbers, so only the low 31 bits are kept and the value never turns
    // negative: 0x80000005 is logged as 5.
    St().log.Add({"Offline.SetExpire", {id_}, {static_cast<LONG>(expire & 0x7fffffff)}});
    return S_OK;
  }

 private:
  std::wstring id_;
};

class OfflineFile final : public ComObject<IOfflineFileService> {
 public:
  HRESULT CanHandle(IUnknown*, VARIANT_BOOL* takes) override {
    St().log.Add({"Offline.CanHandle", {}, {}});
    if (!takes) return E_POINTER;
    *takes = St().takes ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT CreateRecvSession(BSTR contactId, IOfflineFileSession** session) override {
    if (!session) return E_POINTER;
    St().log.Add({"Offline.CreateRecvSession", {Text(contactId)}, {}});
    // Ids run "offline-1", "offline-2" and so on; ResetTransfersForTesting leaves the counter
    // alone, so a test should not expect a fixed number.
    std::wstring id = L"offline-" + std::to_wstring(St().nextSession++);
    return HandOut(new OfflineSession(id), __uuidof(IOfflineFileSession), reinterpret_cast<void**>(session));
  }
};

// The constructor of the static object below does the registering, so it happens during static
// initialization without any call.
struct Registration {
  Registration() {
    using qx::zqcore::RegisterClass;
    RegisterClass(__uuidof(FileTransferService),
                  [](REFIID iid, void** ppv) { return HandOut(new FileTransfer, iid, ppv); });
    RegisterClass(__uuidof(FolderTransferService),
                  [](REFIID iid, void** ppv) { return HandOut(new FolderTransfer, iid, ppv); });
    RegisterClass(__uuidof(OfflineFileService),
                  [](REFIID iid, void** ppv) { return HandOut(new OfflineFile, iid, ppv); });
  }
} g_registration;

}  // namespace

void AddSimTransferSession(bool folder, const std::wstring& sessionId, const std::wstring& first,
                           const std::wstring& second) {
  // Adding an id that is already in the table replaces its parties.
  std::lock_guard<std::mutex> lock(St().mu);
  (folder ? St().folders : St().files)[sessionId] = Parties{first, second};
}
std::vector<ServiceCall> GetTransferCalls() { return St().log.Calls(); }
void SetOfflineFileTakes(bool takes) { St().takes = takes; }
void ResetTransfersForTesting() {
  St().log.Clear();
  St().takes = true;
  std::lock_guard<std::mutex> lock(St().mu);
  St().files.clear();
  St().folders.clear();
}
}  // namespace qx::services
