/*
 * Notes each settings-window call in one log that all window objects share, so a caller can read
 * back afterwards which page was asked for and in what order. The window objects keep nothing
 * themselves: neither the tab index nor the login flag influences a later call.
 */
#include "platform/services/systemsetting.h"

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

class Window final : public ComObject<ISystemSettingAdapter> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    // Reports no type information. As name lookup and Invoke are refused as well, the operations
    // can be reached only through the interface table.
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT SetTabIndex(LONG index) override { return Record("SetTabIndex", {index}); }
  // Recorded as the raw VARIANT_BOOL, so VARIANT_TRUE appears in the log as -1, not 1.
  HRESULT SetIsLogin(VARIANT_BOOL isLogin) override { return Record("SetIsLogin", {isLogin}); }
  HRESULT ShowNew() override { return Record("ShowNew"); }
  // Reserved slots answer without leaving a record.
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT ShowExisting() override { return Record("ShowExisting"); }
  HRESULT SetSubPage(BSTR subPage) override {
    Log().Add({"SetSubPage", {Text(subPage)}, {}});
    return S_OK;
  }
  HRESULT SelectTab(LONG page, BSTR tabId) override {
    Log().Add({"SelectTab", {Text(tabId)}, {page}});
    return S_OK;
  }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Activate() override { return Record("Activate"); }

 private:
  // For operations with numbers or no arguments; those that take text add their record directly.
  static HRESULT Record(const char* op, std::vector<LONG> numbers = {}) {
    Log().Add({op, {}, std::move(numbers)});
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_SystemSettingAdapter,
                              [](REFIID iid, void** ppv) { return HandOut(new Window, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetSystemSettingCalls() { return Log().Calls(); }
void ClearSystemSettingCalls() { Log().Clear(); }

}  // namespace qx::services
