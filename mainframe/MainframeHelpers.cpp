/*
 * Free functions that reach other components in two ways: they take an instance through the core
 * and call it, or they post a request on the default bus. The help centre and home plugin paths
 * build a parameter tree or request first and then post it, so the work happens with whoever
 * receives the message. The mobile guide is the exception: it runs its own modal dialog here, and
 * a file-level flag keeps a second one from opening meanwhile.
 */
#include "mainframe/MainframeHelpers.h"

#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/UIBases.h"
#include "platform/services/clientutils.h"
#include "platform/services/helpplugin.h"

namespace {

// The guide dialog: its confirming button ends it with 1, the other with 2.
class CCloseGuideToMobileDlg : public CUIObjectImpl<CCloseGuideToMobileDlg>,
                               public CUIEventImpl<CCloseGuideToMobileDlg> {
 public:
  CCloseGuideToMobileDlg()
      : CUIEventImpl<CCloseGuideToMobileDlg>(L"mainframe\\CloseGuideToMobile.xml", L"ID_CLOSE_GUIDETOMOBILE_DLG") {}

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override {
    // Both out parameters are written below on every path, so they are checked before anything
    // else.
    if (!result || !handled) return E_FAIL;
    *result = 0;
    *handled = FALSE;
    if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
      // The root component is stored only for this dialog's own create event; other create events
      // fall through to the base dispatch.
      SetRootComponent(component);
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand && EndDialogOnOkCancel(component, wParam)) {
      *handled = TRUE;
      return S_OK;
    }
    return CUIEventImpl<CCloseGuideToMobileDlg>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
  }
};

bool g_bGuideOpen = false;

QX_DEFINE_LOGGER(g_log, L"MainframeHelpers");

}  // namespace

HRESULT GetSkinTargetComponent(ISkinTargetComponent** out) {
  if (!out) return E_POINTER;
  // The caller must pass a pointer that is null or holds a counted reference; an uninitialised one
  // would be released here.
  if (*out) (*out)->Release();
  *out = nullptr;
  return ZqGetInstance(GetCorePtr(), CLSID_SkinTargetComponent, _bstr_t(L""), __uuidof(ISkinTargetComponent), out);
}

int GetGuideToMobileOption() {
  int value = 0;
  try {
    // Comparing with S_OK also turns success codes such as S_FALSE into 0, so a missing value
    // never passes as a set one.
    if (GetIntOption(L"GuideToMobile", value) != S_OK) return 0;
  } catch (const _com_error&) {
    return 0;
  }
  return value;
}

bool ShowCloseGuideToMobileDlg(HWND parent) {
  if (g_bGuideOpen) return false;
  if (GetGuideToMobileOption() != 0) return true;
  // The modal loop dispatches messages, so another call can arrive while this one is still on the
  // stack; the flag makes that call return false.
  g_bGuideOpen = true;
  auto* dlg = new CCloseGuideToMobileDlg;
  // This reference keeps the dialog object alive until DoModal has returned, whatever the window
  // does with its own references.
  dlg->UIAddRef();
  int result = CDialogHelper(parent, L"mainframe\\CloseGuideToMobile.xml", L"ID_CLOSE_GUIDETOMOBILE_DLG").DoModal(dlg, 0);
  dlg->UIRelease();
  g_bGuideOpen = false;
  // The confirming button gives 1, which is IDOK, so the answer is true; the other gives 2 and the
  // answer is false.
  return result == IDOK;
}

void ShowPluginHomeWindow() {
  VARIANT_BOOL exists = VARIANT_FALSE;
  if (SUCCEEDED(HasCoreObject(CLSID_PluginUIComponent, _bstr_t(L""), &exists)) && exists != VARIANT_FALSE) {
    IUIAdapterPtr window;
    if (SUCCEEDED(CreateUIAdapterObject(&window, CLSID_PluginUIComponent, _bstr_t(L""))) && window) {
      window->ShowUIComponent(SW_SHOW);
      window->BringUIComponentToTop();
    }
    // An existing component ends the call here even if its window could not be obtained, so no
    // creation is requested for it.
    return;
  }
  CreateBenchHomePlugin();
}

void CreateBenchHomePlugin() {
  CreatePluginParam request;
  request.pluginId = L"bench";
  request.pluginInstanceId = L"bench_homepage";
  try {
    PostOnDefaultBus(L"vz.ui.pluginui.createplugin", MakeXParamFrom(request));
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CreateBenchHomePlugin failed(%x)", e.Error());
  }
}

_bstr_t GetHelpPluginAppKey() {
  IHelpPluginService* plugin = nullptr;
  if (FAILED(ZqGetInstance(GetCorePtr(), CLSID_HelpPluginService, _bstr_t(L""), __uuidof(IHelpPluginService), &plugin)) ||
      !plugin)
    return _bstr_t(L"");
  BSTR key = nullptr;
  const HRESULT hr = plugin->GetAppKey(&key);
  plugin->Release();
  // Passing false hands the BSTR over without a copy, so it is freed here even when the call
  // failed; a null key simply has length 0.
  _bstr_t out(key, false);
  return SUCCEEDED(hr) && out.length() ? out : _bstr_t(L"");
}

void OpenHelpCenter(const CString& tab) {
  if (VZCU_GetCurrentUserSite() == L"dezodire") {
    PostOnDefaultBus(L"vz.ui.vztoolwndmgr.openBulkorhelpcenter", nullptr);
    return;
  }
  const _bstr_t appKey = GetHelpPluginAppKey();
  // The field passed below holds the address of this map, so the map must outlive the
  // MakeItemXParam call.
  const std::map<CString, CString> items{
      {L"appkey", appKey.length() ? CString(static_cast<const wchar_t*>(appKey)) : CString()},
      {L"tab", tab},
  };
  IXParamPtr tree;
  MakeItemXParam(tree, XParamField<const std::map<CString, CString>>(L"item", &items));
  PostOnDefaultBus(L"vz.ui.vztoolwndmgr.openpluginservice", tree);
}

void MakeItemXParam(IXParamPtr& out, const XParamField<const std::map<CString, CString>>& field) {
  out = nullptr;
  ThrowIfFailed(ZqXParamFromClass(&out, field));
}
