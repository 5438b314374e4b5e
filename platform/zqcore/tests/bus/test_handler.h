// A bare bus subscriber for the bus tests: counted through its weak reference like the layer's
// subscribers, recording each delivery and running an optional hook inside OnMessage. A direct one
// is subscribed with its own call and gives its references back through the core's count, as the
// layer's subscriber base does.
#pragma once
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "platform/com/comutil.h"
#include "platform/zqcore/msgbus.h"

struct Delivery {
  std::wstring registered;
  std::wstring message;
  IUnknown* param;
  DWORD thread;
  bool direct = false;  // reached through its direct call, not OnMessage
};

inline std::atomic<int> g_liveHandlers{0};
// The thread each handler ended on, in order.
inline std::mutex g_endedMu;
inline std::vector<DWORD> g_endedOn;

class TestHandler final : public IMsgHandler {
 public:
  using Hook = std::function<void(TestHandler& self, const Delivery& d, VARIANT_BOOL* filtered)>;

  // With one reference for the caller.
  static TestHandler* Create(Hook hook = nullptr) {
    auto* h = new TestHandler(std::move(hook));
    h->AddRef();
    return h;
  }
  static TestHandler* CreateDirect(Hook hook = nullptr) {
    TestHandler* h = Create(std::move(hook));
    h->count_ref_ = qx::zqcore::HandlerCountOf(h->weak_);
    return h;
  }

  // The hook is shown tag (or the name) as the registered name; a literal: the call keeps the pointer.
  HRESULT SubscribeDirect(IMessageBus* bus, const wchar_t* name, LONG type = 3, const wchar_t* tag = nullptr) {
    const wchar_t* registered = tag ? tag : name;
    qx::zqcore::DirectCall call;
    call.fn = [](void* target, const void* data, BSTR message, IUnknown* param, IUnknown* sender,
                 VARIANT_BOOL* filtered) {
      const wchar_t* name = nullptr;
      std::memcpy(&name, data, sizeof(name));
      static_cast<TestHandler*>(target)->Deliver(name, message, param, sender, filtered, true);
    };
    call.target = this;
    std::memcpy(call.data, &registered, sizeof(registered));
    return qx::zqcore::SubscribeDirect(bus, _bstr_t(name), this, type, VARIANT_TRUE, call);
  }

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMsgHandler) {
      *ppv = static_cast<IMsgHandler*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(counter_)); }
  ULONG Release() override {
    LONG left = count_ref_ ? static_cast<LONG>(qx::zqcore::ReleaseHandlerCount(count_ref_))
                           : InterlockedDecrement(counter_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT GetWeakRef(IZqWeakRef** weak) override {
    if (!weak) return E_POINTER;
    weak_->AddRef();
    *weak = weak_;
    return S_OK;
  }
  HRESULT OnMessage(BSTR registered, BSTR message, IUnknown* param, IUnknown* sender,
                    VARIANT_BOOL* filtered) override {
    Deliver(registered, message, param, sender, filtered, false);
    return S_OK;
  }
  void Deliver(const wchar_t* registered, BSTR message, IUnknown* param, IUnknown* /*sender*/,
               VARIANT_BOOL* filtered, bool direct) {
    Delivery d{registered ? registered : L"", message ? message : L"", param, GetCurrentThreadId(), direct};
    {
      std::lock_guard<std::mutex> lock(mu_);
      deliveries_.push_back(d);
    }
    count_.fetch_add(1, std::memory_order_relaxed);
    if (hook_) hook_(*this, d, filtered);
  }

  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(mu_);
    return deliveries_;
  }
  int Count() const { return count_.load(); }
  IZqWeakRef* Weak() const { return weak_; }
  // References the weak reference has now (1: the handler's own only; each subscription that
  // still lives adds two).
  ULONG WeakRefs() const {
    weak_->AddRef();
    return weak_->Release();
  }

 private:
  explicit TestHandler(Hook hook) : hook_(std::move(hook)) {
    qx::zqcore::CreateWeakRefObject(&weak_);
    weak_->Bind(this, &counter_);
    ++g_liveHandlers;
  }
  ~TestHandler() {
    --g_liveHandlers;
    {
      std::lock_guard<std::mutex> lock(g_endedMu);
      g_endedOn.push_back(GetCurrentThreadId());
    }
    weak_->Release();
  }

  qx::zqcore::HandlerCount* count_ref_ = nullptr;
  LONG* counter_ = nullptr;
  IZqWeakRef* weak_ = nullptr;
  Hook hook_;
  std::mutex mu_;
  std::vector<Delivery> deliveries_;
  std::atomic<int> count_{0};
};

// A counted parameter object, to watch references held by queued messages.
class TestParam final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
  std::atomic<ULONG> refs{1};
};
