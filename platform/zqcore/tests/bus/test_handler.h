// A bare bus subscriber for the bus tests: counted through its weak reference like the layer's
// subscribers, recording each delivery and running an optional hook inside OnMessage.
#pragma once
#include <atomic>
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
};

inline std::atomic<int> g_liveHandlers{0};

class TestHandler final : public IMsgHandler {
 public:
  using Hook = std::function<void(TestHandler& self, const Delivery& d, VARIANT_BOOL* filtered)>;

  // With one reference for the caller.
  static TestHandler* Create(Hook hook = nullptr) {
    auto* h = new TestHandler(std::move(hook));
    h->AddRef();
    return h;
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
    LONG left = InterlockedDecrement(counter_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT GetWeakRef(IZqWeakRef** weak) override {
    if (!weak) return E_POINTER;
    weak_->AddRef();
    *weak = weak_;
    return S_OK;
  }
  HRESULT OnMessage(BSTR registered, BSTR message, IUnknown* param, IUnknown* /*sender*/,
                    VARIANT_BOOL* filtered) override {
    Delivery d{registered ? registered : L"", message ? message : L"", param, GetCurrentThreadId()};
    {
      std::lock_guard<std::mutex> lock(mu_);
      deliveries_.push_back(d);
    }
    count_.fetch_add(1, std::memory_order_relaxed);
    if (hook_) hook_(*this, d, filtered);
    return S_OK;
  }

  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(mu_);
    return deliveries_;
  }
  int Count() const { return count_.load(); }
  IZqWeakRef* Weak() const { return weak_; }

 private:
  explicit TestHandler(Hook hook) : hook_(std::move(hook)) {
    qx::zqcore::CreateWeakRefObject(&weak_);
    weak_->Bind(this, &counter_);
    ++g_liveHandlers;
  }
  ~TestHandler() {
    --g_liveHandlers;
    weak_->Release();
  }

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
