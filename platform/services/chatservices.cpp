#include "platform/services/chatservices.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/services/comobject.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct State {
  std::mutex mu;
  CallLog log;
  std::atomic<LONG> pictureFlag{1};
  std::atomic<bool> noticeEnabled{true};
  std::vector<std::wstring> webContacts;
};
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
    if (ready) *ready = VARIANT_TRUE;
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
    std::lock_guard<std::mutex> lock(St().mu);
    const auto& ids = St().webContacts;
    *known = std::find(ids.begin(), ids.end(), Text(contactId)) != ids.end() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT OnSdkMessage(BSTR contactId, BSTR text, LONG a, VARIANT time, LONGLONG, LONG b, LONG c,
                       VARIANT_BOOL robotReply) override {
    std::wstring t = time.vt == VT_DATE ? std::to_wstring(static_cast<long long>(time.date)) : L"";
    Record("WebMsg.OnSdkMessage", {Text(contactId), Text(text), t}, {a, b, c, robotReply ? 1 : 0});
    return S_OK;
  }
};

class Reminder final : public ComObject<IContactReminderWindow, IUIAdapter> {
 public:
  HRESULT SetReminderKind(LONG kind) override {
    Record("Reminder.SetReminderKind", {}, {kind});
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnUninitialize() override { return S_OK; }
  HRESULT IsAdapterRegistered(VARIANT_BOOL* r) override {
    if (r) *r = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT RegisterAdapter(IUnknown*) override {
    Record("Reminder.RegisterAdapter");
    return S_OK;
  }
  HRESULT UnregisterAdapter(IUnknown*) override { return S_OK; }
  HRESULT OnAdapterNotify(LONG, IUnknown*) override { return S_OK; }
  HRESULT OnAdapterEvent(LONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT CallMethod(BSTR, IUnknown*, IUnknown** result) override {
    if (result) *result = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CallMethodAsync(IUnknown*) override { return E_NOTIMPL; }
  HRESULT QueryMethod(BSTR, VARIANT_BOOL* s) override {
    if (s) *s = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetAdapterFlag() override { return S_OK; }
  HRESULT ClearAdapterFlag() override { return S_OK; }
  HRESULT GetAdapterFlag(VARIANT_BOOL* f) override {
    if (f) *f = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT ShowUIComponent(LONG) override { return S_OK; }
  HRESULT IsUIComponentVisible(SHORT* v) override {
    if (v) *v = 0;
    return S_OK;
  }
  HRESULT SetUIComponentPosition(LONGLONG, LONG, LONG, LONG, LONG, LONG) override { return S_OK; }
  HRESULT GetUIComponentRect(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT BringUIComponentToTop() override { return S_OK; }
  HRESULT SendUIComponentToBack() override { return S_OK; }
  HRESULT DestroyUIComponent() override { return S_OK; }
  HRESULT AnimateComponent(ULONG, ULONG) override { return S_OK; }
  HRESULT ChangeSkinColor(ULONG) override { return S_OK; }
  HRESULT ChangeSkinTexture() override { return S_OK; }
  HRESULT ChangeComposition(INT) override { return S_OK; }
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
void ResetChatServicesForTesting() {
  St().log.Clear();
  St().pictureFlag = 1;
  St().noticeEnabled = true;
  std::lock_guard<std::mutex> lock(St().mu);
  St().webContacts.clear();
}

}  // namespace qx::services
