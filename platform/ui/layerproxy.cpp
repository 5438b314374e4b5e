// The UI layer proxy stand-in.
#include "platform/ui/layerproxy.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/internal.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/zqcore.h"

namespace qx::ui {
namespace {

// Holds a plain pointer with no destructor to release it, so code that takes an entry out of the
// list takes over its reference and must release it once.
struct Registration {
  std::wstring name;
  IUIAdapter* adapter;  // a reference
};

// The mutex guards every other member. It is recursive, so an adapter whose AddRef or
// QueryInterface comes back here on the same thread does not deadlock.
struct State {
  std::recursive_mutex mu;
  std::vector<Registration> regs;
  std::vector<std::wstring> calls;
  // Not put back by the test reset, so a later registration does not get a name that a still
  // queued OnInitialize may carry.
  unsigned next = 1;
  HRESULT startup = S_OK, shutdown = S_OK, reg = S_OK;
};

// Made on first use and not deleted, so it works during static initialisation and process exit,
// whatever the order of the translation units.
State& S() {
  static State* s = new State();
  return *s;
}

void Call(std::wstring line) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().calls.push_back(std::move(line));
}

// Both name and pointer must match, so a queued call belongs to one registration: an adapter
// dropped and registered again has a new name, and the old call finds nothing.
bool StillRegistered(const std::wstring& name, IUIAdapter* adapter) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  for (const auto& r : S().regs)
    if (r.name == name && r.adapter == adapter) return true;
  return false;
}

// One proxy for the process.
class LayerProxy final : public detail::Static<IUILayerProxy> {
 public:
  HRESULT Startup() override {
    Call(L"Startup");
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    return S().startup;
  }

  HRESULT Shutdown() override {
    Call(L"Shutdown");
    std::vector<Registration> left;
    HRESULT hr;
    {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      // The list is emptied before any callback. An adapter that unregisters itself from
      // OnUninitialize then gets S_FALSE instead of a second round, and the callbacks run without
      // the lock.
      left.swap(S().regs);
      hr = S().shutdown;
    }
    for (auto& r : left) {
      Call(L"OnUninitialize " + r.name);
      r.adapter->OnUninitialize();
      r.adapter->Release();
    }
    return hr;
  }

  HRESULT RegisterUIAdapter(IUIAdapter* adapter, BSTR* name) override {
    if (!adapter || !name) return E_POINTER;
    *name = nullptr;
    std::wstring n;
    {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      // Checked before a number is used up, so a set failure leaves the list and the numbering as
      // they were and *name null.
      if (FAILED(S().reg)) {
        S().calls.push_back(L"RegisterUIAdapter failed");
        return S().reg;
      }
      n = L"UIAdapter." + std::to_wstring(S().next++);
      adapter->AddRef();
      S().regs.push_back(Registration{n, adapter});
      S().calls.push_back(L"RegisterUIAdapter " + n);
    }
    *name = SysAllocString(n.c_str());
    // The queue holds the adapter until the call has run (or the queue is dropped).
    IUIAdapterPtr held(adapter);
    // Runs later from the loop. A registration dropped meanwhile is skipped, and the lock is free
    // again by the time OnInitialize runs, so the adapter may call the proxy from it.
    qx::gui::QueueTask([held, n]() {
      if (StillRegistered(n, held)) {
        Call(L"OnInitialize " + n);
        held->OnInitialize();
      }
    });
    return S_OK;
  }

  HRESULT UnregisterUIAdapter(BSTR name) override {
    std::wstring n = name ? std::wstring(name, SysStringLen(name)) : std::wstring();
    Call(L"UnregisterUIAdapter " + n);
    IUIAdapter* adapter = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      auto& v = S().regs;
      auto it = std::find_if(v.begin(), v.end(), [&](const Registration& r) { return r.name == n; });
      // An unknown, empty or null name ends here with S_FALSE; the attempt is already in the
      // records.
      if (n.empty() || it == v.end()) return S_FALSE;
      // The list's reference passes to this local, which keeps the adapter alive through
      // OnUninitialize until the Release below.
      adapter = it->adapter;
      v.erase(it);
    }
    Call(L"OnUninitialize " + n);
    adapter->OnUninitialize();
    adapter->Release();
    return S_OK;
  }

  HRESULT ResetAdapter(IUIAdapter* adapter, LONG flags) override {
    if (!adapter) return E_POINTER;
    // One object may hand out different pointers for different interfaces, so the objects'
    // IUnknown pointers are compared. An adapter registered twice loses both entries.
    IUnknown* id = detail::Identity(adapter);
    std::vector<Registration> gone;
    {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      auto& v = S().regs;
      for (auto it = v.begin(); it != v.end();) {
        if (detail::Identity(it->adapter) == id) {
          S().calls.push_back(L"ResetAdapter " + it->name + L" " + std::to_wstring(flags));
          gone.push_back(*it);
          it = v.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Released outside the lock, since a last Release may run the adapter's destructor. The vector
    // keeps its entries, so its emptiness still tells whether something matched.
    for (auto& r : gone) r.adapter->Release();
    return gone.empty() ? S_FALSE : S_OK;
  }
};

LayerProxy g_proxy;

// Initialised at load time for its side effect: it enters the class in the runtime's object table,
// whose factory answers with the one static proxy.
const bool g_registered = [] {
  qx::zqcore::RegisterClass(CLSID_UILayerProxy(), [](REFIID iid, void** ppv) -> HRESULT {
    return g_proxy.QueryInterface(iid, ppv);
  });
  return true;
}();

}  // namespace

const CLSID& CLSID_UILayerProxy() {
  static const CLSID id = qx::MakeGuid("B215D1C5-92A1-4705-A92A-1CB87130B63F");
  return id;
}

std::vector<std::wstring> LayerProxyCalls() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  return S().calls;
}

void ClearLayerProxyCalls() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().calls.clear();
}

std::vector<std::wstring> RegisteredAdapterNames() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  std::vector<std::wstring> out;
  for (const auto& r : S().regs) out.push_back(r.name);
  return out;
}

void SetLayerProxyResults(HRESULT startup, HRESULT shutdown, HRESULT registerAdapter) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().startup = startup;
  S().shutdown = shutdown;
  S().reg = registerAdapter;
}

// An OnInitialize still in the queue finds its registration gone and does nothing.
void ResetLayerProxyForTesting() {
  std::vector<Registration> gone;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    gone.swap(S().regs);
    S().calls.clear();
    S().startup = S().shutdown = S().reg = S_OK;
  }
  for (auto& r : gone) r.adapter->Release();
}

void ChangeSkinColorOfAdapters(ULONG color) {
  std::vector<IUIAdapter*> adapters;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    for (const Registration& r : S().regs) {
      // A reference of its own for each adapter keeps it alive even if an earlier one's
      // ChangeSkinColor unregisters it; it still gets this call.
      r.adapter->AddRef();
      adapters.push_back(r.adapter);
    }
  }
  // Called without the lock: an adapter may register or unregister others meanwhile.
  for (IUIAdapter* a : adapters) {
    a->ChangeSkinColor(color);
    a->Release();
  }
}

namespace detail {
std::vector<IUIWin32MessageFilter*> AdapterFilters() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  std::vector<IUIWin32MessageFilter*> out;
  // Walks backwards, so the adapter registered last filters first. The reference from
  // QueryInterface goes to the caller, who must release it; adapters without the interface are
  // left out.
  for (auto it = S().regs.rbegin(); it != S().regs.rend(); ++it) {
    IUIWin32MessageFilter* f = nullptr;
    if (SUCCEEDED(it->adapter->QueryInterface(__uuidof(IUIWin32MessageFilter), reinterpret_cast<void**>(&f))) && f)
      out.push_back(f);
  }
  return out;
}
}  // namespace detail

}  // namespace qx::ui
