/*
 * Supplies a manager object that logs its calls and can hand out a small dialog with a preset
 * "PreClose" answer. SetEServiceDialogPreClose stores the answer, GetEServiceDlg passes it to a
 * new dialog, and that dialog's CallMethod returns it as the root integer of a parameter tree.
 * Manager and dialogs write to one shared log, so their calls appear in a single sequence. The
 * answer has to be set before the dialog is asked for.
 */
#include "platform/services/chatdialogmgr.h"

#include <atomic>

#include "platform/services/comobject.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// Allocated once and never freed, so it can still be used while other static objects are being
// destroyed.
CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}
// Negative means there is no dialog and GetEServiceDlg fails; zero and above are answers to hand
// out.
std::atomic<int> g_preClose{-1};

// An adapter that only answers "PreClose".
class EServiceDialog final : public ComObject<IUIAdapter> {
 public:
  // The answer is fixed here, so a later SetEServiceDialogPreClose does not change a dialog
  // already handed out.
  explicit EServiceDialog(int answer) : answer_(answer) {}

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return count ? S_OK : E_POINTER;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT CallMethod(BSTR method, IUnknown*, IUnknown** result) override {
    if (result) *result = nullptr;
    if (Text(method) != L"PreClose") return E_NOTIMPL;
    Log().Add({"PreClose", {}, {answer_}});
    // A caller that wants no result still gets S_OK, and its call has been logged.
    if (!result) return S_OK;
    IZqCore* core = nullptr;
    if (FAILED(GetZqCore(&core)) || !core) return E_POINTER;
    IXParam* tree = nullptr;
    HRESULT hr = core->CreateXParamObject(&tree);
    core->Release();
    // Success without a tree is turned into E_POINTER, so a caller that passed a result pointer
    // and gets S_OK has a tree to release.
    if (FAILED(hr) || !tree) return FAILED(hr) ? hr : E_POINTER;
    IXParamNode* root = nullptr;
    if (SUCCEEDED(tree->GetRoot(&root)) && root) {
      root->SetInt(answer_);
      root->Release();
    }
    *result = tree;
    return S_OK;
  }

  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnUninitialize() override { return S_OK; }
  HRESULT IsAdapterRegistered(VARIANT_BOOL* registered) override {
    if (registered) *registered = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT RegisterAdapter(IUnknown*) override { return S_OK; }
  HRESULT UnregisterAdapter(IUnknown*) override { return S_OK; }
  HRESULT OnAdapterNotify(LONG, IUnknown*) override { return S_OK; }
  HRESULT OnAdapterEvent(LONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT CallMethodAsync(IUnknown*) override { return E_NOTIMPL; }
  HRESULT QueryMethod(BSTR method, VARIANT_BOOL* supported) override {
    // Matches CallMethod, which returns E_NOTIMPL for every other name.
    if (supported) *supported = Text(method) == L"PreClose" ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetAdapterFlag() override { return S_OK; }
  HRESULT ClearAdapterFlag() override { return S_OK; }
  HRESULT GetAdapterFlag(VARIANT_BOOL* flag) override {
    if (flag) *flag = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT ShowUIComponent(LONG) override { return S_OK; }
  HRESULT IsUIComponentVisible(SHORT* visible) override {
    if (visible) *visible = 0;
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

 private:
  int answer_;
};

class Manager final : public ComObject<IChatDialogMgrCloseOps> {
 public:
  HRESULT GetEServiceDlg(IUnknown** dialog) override {
    Log().Add({"GetEServiceDlg", {}, {}});
    if (!dialog) return E_FAIL;
    *dialog = nullptr;
    // Read once, so the value tested is the value handed on even if another thread changes it in
    // between.
    const int answer = g_preClose;
    if (answer < 0) return E_FAIL;
    return HandOut(new EServiceDialog(answer), IID_IUIAdapter, reinterpret_cast<void**>(dialog));
  }
  HRESULT StopRecieveMsg() override {
    Log().Add({"StopRecieveMsg", {}, {}});
    return S_OK;
  }
};

}  // namespace

HRESULT CreateChatDialogMgrStandIn(REFIID iid, void** ppv) { return HandOut(new Manager, iid, ppv); }
void SetEServiceDialogPreClose(int answer) { g_preClose = answer; }
std::vector<ServiceCall> GetChatDialogMgrCalls() { return Log().Calls(); }
// Returns to the starting state: GetEServiceDlg fails again until a new answer is set.
void ResetChatDialogMgrStandIn() {
  g_preClose = -1;
  Log().Clear();
}

}  // namespace qx::services
