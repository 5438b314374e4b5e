// Test fakes of the chat dialog manager: every operation answers E_NOTIMPL unless a fake overrides
// it, and a recording manager whose e-service dialog answers "PreClose" as a test sets.
#pragma once
#include <atomic>
#include <vector>

#include "idl/IChatDialogMgr.h"
#include "platform/com/comobject.h"
#include "platform/services/calllog.h"
#include "platform/services/adapterbase.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

// Stands in for the chat dialog manager in two layers: a template that fills the interface with
// refusals, and a concrete manager on top that overrides two of them. A test sets the answer, lets
// the code under test create the manager through the factory function, then reads back the
// recorded calls. The answer and the log are process-wide, shared by the managers and the dialogs
// they hand out, so they carry over from one test to the next until the reset function runs. The
// manager reads the answer when a dialog is requested and copies it into that dialog, so a later
// change affects just the dialogs handed out afterwards.
template <class Base>
class ChatDialogMgrNotImpl : public Base {
 public:
  HRESULT GetChatDialog(BSTR, ULONG, VARIANT_BOOL, IUnknown*, VARIANT_BOOL, IUnknown** dialog, VARIANT_BOOL,
                        LONG) override {
    // This refusal clears its out pointer; the others below leave the caller's variables
    // untouched, so a caller must check the HRESULT before reading them.
    if (dialog) *dialog = nullptr;
    return E_NOTIMPL;
  }
  HRESULT DestroyChatDialog(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetActiveChatDialog(BSTR*, IUnknown**) override { return E_NOTIMPL; }
  HRESULT FindChatDialog(BSTR, IUnknown**) override { return E_NOTIMPL; }
  HRESULT FindChatDialogByHWND(HWND, IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetChatDlgCount(LONG*) override { return E_NOTIMPL; }
  HRESULT IsWorkbenchActive(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT CreateEServiceDlg() override { return E_NOTIMPL; }
  HRESULT GetEServiceDlgRect(VARIANT_BOOL, LONG*, LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT SetEServiceDlgRect(LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetEServiceDlg(IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetGroupSendDlgRect(VARIANT_BOOL, LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT SetGroupSendDlgRect(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT SetActiveGroupSendDlg(BSTR) override { return E_NOTIMPL; }
  HRESULT GetActiveGroupSendDlg(BSTR*) override { return E_NOTIMPL; }
  HRESULT SetDropSendFileParam(IUnknown*) override { return E_NOTIMPL; }
  HRESULT PostUnHandleEvents(BSTR) override { return E_NOTIMPL; }
  HRESULT IsScreenCapturing(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetOnlineChatLog(IUnknown**) override { return E_NOTIMPL; }
  HRESULT SetSendIMShortcutKey(LONG) override { return E_NOTIMPL; }
  HRESULT GetSendIMShortcutKey(LONG*) override { return E_NOTIMPL; }
  HRESULT put_ChatDialogMergeOption(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT get_ChatDialogMergeOption(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT SwitchEServiceDlgLeftTab(LONG) override { return E_NOTIMPL; }
  HRESULT GetFirstNotNotifyMsgCount(LONG*) override { return E_NOTIMPL; }
  HRESULT ClearFirstNotNotifyMsg() override { return E_NOTIMPL; }
  HRESULT StopRecieveMsg() override { return E_NOTIMPL; }
};

namespace fakechat {
using qx::services::CallLog;
using qx::services::ServiceCall;

inline CallLog& Log() {
  // Allocated once and not deleted, so a call recorded during static destruction still finds a
  // live log.
  static auto* log = new CallLog;
  return *log;
}
inline std::atomic<int>& PreCloseAnswer() {
  static std::atomic<int> answer{-1};
  return answer;
}

// An e-service dialog that only answers "PreClose" with a tree holding its integer.
class EServiceDialog final : public qx::services::AdapterStandIn<> {
 public:
  explicit EServiceDialog(int answer) : answer_(answer) {}
  HRESULT CallMethod(BSTR method, IUnknown*, IUnknown** result) override {
    // Cleared before the method name is checked, so each failing return below leaves the caller
    // with null.
    if (result) *result = nullptr;
    if (qx::services::Text(method) != L"PreClose") return E_NOTIMPL;
    // Recorded ahead of the null check on the result, so a caller that wants no answer still
    // counts as having asked. With an answer of 1 the entry is {"PreClose", {}, {1}}.
    Log().Add({"PreClose", {}, {answer_}});
    if (!result) return S_OK;
    IZqCore* core = nullptr;
    if (FAILED(GetZqCore(&core)) || !core) return E_POINTER;
    IXParam* tree = nullptr;
    HRESULT hr = core->CreateXParamObject(&tree);
    core->Release();
    // A success code without a tree is turned into E_POINTER, so S_OK with a non-null result
    // pointer means there is a tree.
    if (FAILED(hr) || !tree) return FAILED(hr) ? hr : E_POINTER;
    IXParamNode* root = nullptr;
    // A tree without a root is still handed out, just without the integer.
    if (SUCCEEDED(tree->GetRoot(&root)) && root) {
      root->SetInt(answer_);
      root->Release();
    }
    *result = tree;
    return S_OK;
  }
  HRESULT IsAdapterRegistered(VARIANT_BOOL* registered) override {
    if (registered) *registered = VARIANT_TRUE;
    return S_OK;
  }

 private:
  int answer_;
};

// Refuses the IDispatch half of interface I. ChatDialogMgrNotImpl takes its base as a parameter so
// that it can be stacked on this class, which puts both sets of overrides into one object.
template <class I>
class DispatchBase : public qx::services::ComObject<I> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// The manager the frame manager asks at a logout or exit request: it records "GetEServiceDlg" and
// "StopRecieveMsg"; its e-service dialog answers "PreClose" (none while the answer is negative).
class RecordingManager final : public ChatDialogMgrNotImpl<DispatchBase<IChatDialogMgr>> {
 public:
  HRESULT GetEServiceDlg(IUnknown** dialog) override {
    // Logged before any check, so a request that ends in E_FAIL also appears among the calls.
    Log().Add({"GetEServiceDlg", {}, {}});
    if (!dialog) return E_FAIL;
    *dialog = nullptr;
    // Read once, so the test for a negative value and the dialog use the same number even if
    // another thread changes it in between. Zero is a real answer: 0 gives a dialog, -1 gives
    // E_FAIL and null.
    const int answer = PreCloseAnswer();
    if (answer < 0) return E_FAIL;
    return qx::services::HandOut(new EServiceDialog(answer), IID_IUIAdapter, reinterpret_cast<void**>(dialog));
  }
  HRESULT StopRecieveMsg() override {
    Log().Add({"StopRecieveMsg", {}, {}});
    return S_OK;
  }
};

inline HRESULT CreateChatDialogMgrFake(REFIID iid, void** ppv) {
  return qx::services::HandOut(new RecordingManager, iid, ppv);
}
inline void SetEServiceDialogPreClose(int answer) { PreCloseAnswer() = answer; }
inline std::vector<ServiceCall> GetChatDialogMgrCalls() { return Log().Calls(); }
// Resets the answer and the log together. A dialog handed out earlier keeps its own copy of the
// answer and can still add to the cleared log.
inline void ResetChatDialogMgrFake() {
  PreCloseAnswer() = -1;
  Log().Clear();
}
}  // namespace fakechat
