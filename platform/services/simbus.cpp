/*
 * Connects plain functions to the client's message bus. SubscribeSim stores a function under its
 * name in one process-wide subscriber and registers that object on the default bus; on delivery
 * OnMessage finds the function by the registered name and runs it with the full message name and
 * the parameter. PostSimMessage goes the other way, and the tree helpers make a parameter or read
 * text out of one. A mutex guards the handler map, and the weak reference is set up by the first
 * subscription that finds a core.
 */
#include "platform/services/sim/simbus.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/base/sync.h"
#include "platform/services/calllog.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// Its count never reaches 0: the object lives as long as the process.
class SimSubscriber final : public IMsgHandler {
 public:
  static SimSubscriber& Instance() {
    static auto* s = new SimSubscriber;
    return *s;
  }
  void Subscribe(const wchar_t* name, SimHandler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    // Stored before the core is looked up, so the handler is kept even when there is no core or
    // bus yet; the name is heard only after a later call has subscribed it.
    handlers_[name] = std::move(handler);
    IZqCore* core = nullptr;
    if (FAILED(GetZqCore(&core)) || !core) return;
    if (!weak_ && SUCCEEDED(core->CreateWeakRef(&weak_)) && weak_) {
      // Bind hands out the counter that AddRef and Release work on. When it fails, weak_ goes back
      // to null and the next Subscribe tries again.
      if (FAILED(weak_->Bind(this, &count_)) || !count_) {
        weak_->Release();
        weak_ = nullptr;
      } else {
        // This reference is never given back, so balanced AddRef and Release calls cannot bring
        // the count down to 0.
        InterlockedIncrement(count_);
      }
    }
    IMessageBus* bus = nullptr;
    if (weak_ && SUCCEEDED(core->GetDefaultBus(&bus)) && bus) {
      BSTR n = SysAllocString(name);
      bus->Subscribe(n, this, 2, VARIANT_TRUE);
      SysFreeString(n);
      bus->Release();
    }
    core->Release();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_ISupportWeakRef || riid == IID_IMsgHandler) {
      *ppv = static_cast<IMsgHandler*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // Until the weak reference is bound there is no counter, and both calls just answer 1.
  ULONG AddRef() override { return count_ ? static_cast<ULONG>(InterlockedIncrement(count_)) : 1; }
  ULONG Release() override { return count_ ? static_cast<ULONG>(InterlockedDecrement(count_)) : 1; }
  HRESULT GetWeakRef(IZqWeakRef** weakRef) override {
    if (!weakRef) return E_POINTER;
    *weakRef = weak_;
    if (!weak_) return E_UNEXPECTED;
    weak_->AddRef();
    return S_OK;
  }
  HRESULT OnMessage(BSTR registered, BSTR message, IUnknown* param, IUnknown*, VARIANT_BOOL*) override {
    // Copied under the lock and called after it: a handler may call SubscribeSim itself, which
    // would deadlock on this non-recursive mutex.
    SimHandler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The key is the subscribed name, not the message's: for a prefix subscription the message
      // carries a longer name that is not in the map.
      auto it = handlers_.find(Text(registered));
      if (it != handlers_.end()) handler = it->second;
    }
    if (handler) handler(Text(message), param);
    return S_OK;
  }

 private:
  std::mutex mu_;
  IZqWeakRef* weak_ = nullptr;
  LONG* count_ = nullptr;
  std::map<std::wstring, SimHandler> handlers_;
};

}  // namespace

void SubscribeSim(const wchar_t* name, SimHandler handler) { SimSubscriber::Instance().Subscribe(name, std::move(handler)); }

void PostSimMessage(const wchar_t* name, IUnknown* param) {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return;
  IMessageBus* bus = nullptr;
  if (SUCCEEDED(core->GetDefaultBus(&bus)) && bus) {
    BSTR n = SysAllocString(name);
    bus->Post(n, param, nullptr, 1);
    SysFreeString(n);
    bus->Release();
  }
  core->Release();
}

IXParam* NewSimTree() {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return nullptr;
  IXParam* tree = nullptr;
  core->CreateXParamObject(&tree);
  core->Release();
  return tree;
}

void SimSay(const std::string& line) {
  std::fprintf(stdout, "sim: %s\n", line.c_str());
  std::fflush(stdout);
}

std::wstring SimRootText(IUnknown* param) {
  IXParam* tree = nullptr;
  if (!param || FAILED(param->QueryInterface(IID_IXParam, reinterpret_cast<void**>(&tree))) || !tree) return {};
  std::wstring out;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    const wchar_t* text = nullptr;
    int len = 0;
    // A negative length means zero-terminated text. The characters are copied before the node they
    // came from is released.
    if (root->GetText(&text, &len, nullptr) && text) out = len < 0 ? std::wstring(text) : std::wstring(text, len);
    root->Release();
  }
  tree->Release();
  return out;
}

std::wstring SimChildText(IUnknown* param, const wchar_t* name) {
  IXParam* tree = nullptr;
  if (!param || FAILED(param->QueryInterface(IID_IXParam, reinterpret_cast<void**>(&tree))) || !tree) return {};
  std::wstring out;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    IXParamNode* child = nullptr;
    if (root->FindChildByName(&child, name, -1, 0) && child) {
      const wchar_t* text = nullptr;
      int len = 0;
      if (child->GetText(&text, &len, nullptr) && text) out = len < 0 ? std::wstring(text) : std::wstring(text, len);
      child->Release();
    }
    root->Release();
  }
  tree->Release();
  return out;
}

}  // namespace qx::services
