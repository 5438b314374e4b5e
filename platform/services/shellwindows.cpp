#include "platform/services/shellwindows.h"

#include <map>
#include <mutex>

#include "platform/services/adapterbase.h"
#include "platform/services/simbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct State {
  std::mutex mu;
  CallLog log;
  LONG width = 400, height = 300;
  std::vector<std::wstring> shown;
  std::map<std::wstring, IUnknownPtr> trees;  // the creation tree of each shown request
};
State& St() {
  static auto* s = new State;
  return *s;
}
void Record(const char* op, std::vector<std::wstring> args = {}, std::vector<LONG> numbers = {}) {
  St().log.Add({op, std::move(args), std::move(numbers)});
}

std::wstring StringOf(IXParam* tree, const wchar_t* name) {
  BSTR v = nullptr;
  if (!tree || FAILED(tree->GetStringByName(name, &v)) || !v) return std::wstring();
  std::wstring out(v, SysStringLen(v));
  SysFreeString(v);
  return out;
}

}  // namespace

std::wstring RecordFieldText(IUnknown* param, const wchar_t* name) {
  IXParam* tree = nullptr;
  if (!param || FAILED(param->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree))) || !tree)
    return std::wstring();
  std::wstring out;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    IXParamNode* field = nullptr;
    if (root->FindChildByName(&field, name, -1, 0) && field) {
      const wchar_t* text = nullptr;
      int len = 0;
      if (field->GetText(&text, &len, nullptr) && text) out.assign(text, len < 0 ? wcslen(text) : len);
      field->Release();
    }
    root->Release();
  }
  tree->Release();
  return out;
}

namespace {

class ChatLog final : public AdapterStandIn<IChatLogDBService> {
 public:
  HRESULT RegisterAdapter(IUnknown*) override {
    Record("ChatLog.RegisterAdapter");
    return S_OK;
  }
  HRESULT ShowWindow() override {
    Record("ChatLog.Show");
    return S_OK;
  }
  HRESULT OpenHistory(BSTR id, BSTR second) override {
    Record("ChatLog.Open", {Text(id), Text(second)});
    return S_OK;
  }
};

class SelectWnd final : public AdapterStandIn<ISelectWndService> {
 public:
  HRESULT RegisterAdapter(IUnknown* param) override {
    IXParam* tree = nullptr;
    if (param) param->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree));
    Record("Select.RegisterAdapter", {StringOf(tree, L"SelectOKCaption"), StringOf(tree, L"GPAdapterRectName")});
    if (tree) tree->Release();
    return S_OK;
  }
  HRESULT GetUIComponentRect(LONG* x, LONG* y, LONG* cx, LONG* cy) override {
    if (!x || !y || !cx || !cy) return E_POINTER;
    std::lock_guard<std::mutex> lock(St().mu);
    *x = 0;
    *y = 0;
    *cx = St().width;
    *cy = St().height;
    return S_OK;
  }
  HRESULT BringUIComponentToTop() override {
    Record("Select.BringToTop");
    return S_OK;
  }
  HRESULT CreateAndShow(IUnknown* param, LONG x, LONG y, LONG cx, LONG cy, LONG flags) override {
    const std::wstring id = RecordFieldText(param, L"m_suffixId");
    Record("Select.Create", {id}, {x, y, cx, cy, flags});
    std::lock_guard<std::mutex> lock(St().mu);
    St().shown.push_back(id);
    St().trees[id] = param;
    return S_OK;
  }
  HRESULT SetNumber(LONG number) override {
    Record("Select.SetNumber", {}, {number});
    return S_OK;
  }
};

struct Registration {
  Registration() {
    using qx::zqcore::RegisterClass;
    RegisterClass(__uuidof(ChatLogDBService), [](REFIID iid, void** ppv) { return HandOut(new ChatLog, iid, ppv); });
    RegisterClass(__uuidof(SelectWndService), [](REFIID iid, void** ppv) { return HandOut(new SelectWnd, iid, ppv); });
  }
} g_registration;

IUnknownPtr TakeTree(const std::wstring& id) {
  std::lock_guard<std::mutex> lock(St().mu);
  auto it = St().trees.find(id);
  if (it == St().trees.end()) return nullptr;
  IUnknownPtr tree = it->second;
  St().trees.erase(it);
  return tree;
}

}  // namespace

std::vector<ServiceCall> GetShellWindowCalls() { return St().log.Calls(); }
void SetSelectWindowSize(LONG width, LONG height) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().width = width;
  St().height = height;
}
std::vector<std::wstring> SimSelectionIds() {
  std::lock_guard<std::mutex> lock(St().mu);
  return St().shown;
}

// The creation tree with the chosen ids added as its "m_ids" elements goes back as the result.
bool ConfirmSimSelection(const std::wstring& requestId, const std::vector<std::wstring>& contactIds) {
  IUnknownPtr param = TakeTree(requestId);
  if (!param) return false;
  IXParam* tree = nullptr;
  if (FAILED(param->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree))) || !tree) return false;
  bool ok = false;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    ok = true;
    for (const std::wstring& id : contactIds) {
      IXParamNode* node = nullptr;
      if (!root->CreateNode(&node) || !node) {
        ok = false;
        break;
      }
      node->SetName(L"m_ids", -1);
      node->SetText(id.c_str(), static_cast<int>(id.size()));
      root->AppendChild(node);
      node->Release();
    }
    root->Release();
  }
  tree->Release();
  if (ok) PostSimMessage((L"ui.multiselmgr.selcontacts." + requestId).c_str(), param.GetInterfacePtr());
  return ok;
}

bool CloseSimSelection(const std::wstring& requestId) {
  TakeTree(requestId);
  PostSimMessage((L"ui.multiselmgr.closed." + requestId).c_str(), nullptr);
  return true;
}

void ResetShellWindowsForTesting() {
  St().log.Clear();
  std::lock_guard<std::mutex> lock(St().mu);
  St().width = 400;
  St().height = 300;
  St().shown.clear();
  St().trees.clear();
}
}  // namespace qx::services
