#include "platform/services/chatservices.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/services/adapterbase.h"
#include "platform/services/endsession.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/chatservices.h"

namespace qx::services {
namespace {

// The mutex guards webContacts only. The two flags are atomics and are read without it, and the
// log is used without it as well.
struct State {
  std::mutex mu;
  CallLog log;
  std::atomic<LONG> pictureFlag{1};
  std::atomic<bool> noticeEnabled{true};
  std::vector<std::wstring> webContacts;
};
// Built on first use and never destroyed, so calls during static initialisation or process exit
// still find a live object.
State& St() {
  static auto* s = new State;
  return *s;
}
void Record(const char* op, std::vector<std::wstring> args = {}, std::vector<LONG> numbers = {}) {
  St().log.Add({op, std::move(args), std::move(numbers)});
}

class Picture final : public ComObject<IPictureService> {
 public:
  HRESULT GetMinimizeFlag(LONG* value) override {
    // Recorded before the pointer check, so a call that fails with E_POINTER still appears in the
    // log.
    Record("Picture.GetMinimizeFlag");
    if (!value) return E_POINTER;
    *value = St().pictureFlag;
    return S_OK;
  }
};

class CardPage final : public ComObject<ICardPageService> {
 public:
  HRESULT ShowCard(BSTR uid, BSTR content, LONG a, LONG b) override {
    Record("CardPage.ShowCard", {Text(uid), Text(content)}, {a, b});
    return S_OK;
  }
  HRESULT OnChatDialogDestroyed() override {
    Record("CardPage.OnChatDialogDestroyed");
    return S_OK;
  }
};

class Subscription final : public ComObject<ISubscriptionMsgService> {
 public:
  HRESULT IsNoticeEnabled(VARIANT_BOOL* enabled) override {
    Record("Subscription.IsNoticeEnabled");
    if (!enabled) return E_POINTER;
    *enabled = St().noticeEnabled ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
};

class Rebuild final : public ComObject<IChatRebuildService> {
 public:
  HRESULT IsReady(VARIANT_BOOL* ready) override {
    // A null pointer is accepted here and still gives S_OK, unlike the other getters, which return
    // E_POINTER.
    if (ready) *ready = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT EndSession() override {
    // The record is keyed by the coclass id, not by the interface id.
    RecordEndSession(__uuidof(ChatRebuildService));
    return S_OK;
  }
};

class WebMsg final : public ComObject<IWebMsgService> {
 public:
  HRESULT SendOfflineFileInfo(BSTR toUid, IUnknown*) override {
    Record("WebMsg.SendOfflineFileInfo", {Text(toUid)});
    return S_OK;
  }
  HRESULT IsWebMsgContact(BSTR contactId, VARIANT_BOOL* known) override {
    Record("WebMsg.IsWebMsgContact", {Text(contactId)});
    if (!known) return E_POINTER;
    // Held during the search because SetWebMsgContacts may replace the list on another thread. Ids
    // are compared exactly, so with "a1" in the list "A1" is not known.
    std::lock_guard<std::mutex> lock(St().mu);
    const auto& ids = St().webContacts;
    *known = std::find(ids.begin(), ids.end(), Text(contactId)) != ids.end() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT OnSdkMessage(BSTR contactId, BSTR text, LONG a, VARIANT time, LONGLONG, LONG b, LONG c,
                       VARIANT_BOOL robotReply) override {
    // Only the whole days of a VT_DATE are kept: 45000.75 is recorded as "45000". A value of
    // another type is recorded as empty text.
    std::wstring t = time.vt == VT_DATE ? std::to_wstring(static_cast<long long>(time.date)) : L"";
    Record("WebMsg.OnSdkMessage", {Text(contactId), Text(text), t}, {a, b, c, robotReply ? 1 : 0});
    return S_OK;
  }
};

class Reminder final : public AdapterStandIn<IContactReminderWindow> {
 public:
  HRESULT SetReminderKind(LONG kind) override {
    Record("Reminder.SetReminderKind", {}, {kind});
    return S_OK;
  }
  // Replaces the base's registration with a bare record; the object passed in is ignored.
  HRESULT RegisterAdapter(IUnknown*) override {
    Record("Reminder.RegisterAdapter");
    return S_OK;
  }
};

class ShellCmd final : public ComObject<IShellCmdService> {
 public:
  HRESULT Start() override {
    Record("ShellCmd.Start");
    return S_OK;
  }
  HRESULT Stop() override {
    Record("ShellCmd.Stop");
    return S_OK;
  }
};

// The static instance below runs this constructor during static initialisation, so the classes are
// registered without an explicit call. HandOut drops the creator's reference, so an object whose
// interface request fails does not stay behind.
struct Registration {
  Registration() {
    using qx::zqcore::RegisterClass;
    RegisterClass(__uuidof(PictureService), [](REFIID iid, void** ppv) { return HandOut(new Picture, iid, ppv); });
    RegisterClass(__uuidof(CardPageService), [](REFIID iid, void** ppv) { return HandOut(new CardPage, iid, ppv); });
    RegisterClass(__uuidof(SubscriptionMsgService),
                  [](REFIID iid, void** ppv) { return HandOut(new Subscription, iid, ppv); });
    RegisterClass(__uuidof(ChatRebuildService), [](REFIID iid, void** ppv) { return HandOut(new Rebuild, iid, ppv); });
    RegisterClass(__uuidof(WebMsgService), [](REFIID iid, void** ppv) { return HandOut(new WebMsg, iid, ppv); });
    RegisterClass(__uuidof(ContactReminderWindow),
                  [](REFIID iid, void** ppv) { return HandOut(new Reminder, iid, ppv); });
    RegisterClass(__uuidof(ShellCmdService), [](REFIID iid, void** ppv) { return HandOut(new ShellCmd, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetChatServiceCalls() { return St().log.Calls(); }
void ClearChatServiceCalls() { St().log.Clear(); }
void SetPictureMinimizeFlag(LONG value) { St().pictureFlag = value; }
void SetSubscriptionNoticeEnabled(bool enabled) { St().noticeEnabled = enabled; }
void SetWebMsgContacts(const std::vector<std::wstring>& ids) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().webContacts = ids;
}
// Repeats the initial values of State by hand, so a changed default has to be changed in both
// places.
void ResetChatServicesForTesting() {
  St().log.Clear();
  St().pictureFlag = 1;
  St().noticeEnabled = true;
  std::lock_guard<std::mutex> lock(St().mu);
  St().webContacts.clear();
}

}  // namespace qx::services
