// The object table and class registry behind IZqCore.
//
// One mutex guards the registry and the table, but it is never held while a factory runs or while
// an object's methods are called: each table entry is built once by the first thread that asks,
// and the others wait on that entry alone. Before waiting, a thread follows the chain "entry ->
// thread building it -> entry that thread waits for ..."; reaching itself means the wait could
// never end, and the request fails with kE_CreationCycle.
//
// A build that fails (an error or an exception from the factory) wakes its waiters with the error
// and leaves no entry, so the next request tries again. RemoveInstance of an entry still being
// built marks it: the builder keeps what it made, the table drops it when the build ends, and
// requests in the meantime wait for that end and then build the next instance, so two builds of
// one entry never overlap.
//
// Everything lives in heap objects that are never destroyed: registrations run from static
// initialisers of other files, and objects of unloaded libraries must not be released at exit.
#include "platform/base/threadsafety.h"
#include "platform/zqcore/zqcore.h"

#include "platform/com/comerror.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <new>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx::zqcore {
namespace {

struct ClassEntry {
  FactoryFn fn;
  IClassFactory* factory = nullptr;  // owned reference
  DWORD flags = kClassDefault;
};

// A creation recipe taken out of the registry, so that it can run without the lock.
struct Recipe {
  FactoryFn fn;
  IClassFactory* factory = nullptr;  // owned reference
  DWORD flags = kClassDefault;
  Recipe() = default;
  Recipe(const Recipe&) = delete;
  Recipe& operator=(const Recipe&) = delete;
  ~Recipe() {
    if (factory) factory->Release();
  }
  bool Valid() const { return fn || factory; }

  // Never throws: a factory's exception becomes the HRESULT it stands for.
  HRESULT Create(IUnknown* outer, REFIID iid, void** ppv) const noexcept {
    *ppv = nullptr;
    HRESULT hr;
    try {
      if (factory) {
        hr = factory->CreateInstance(outer, iid, ppv);
      } else if (outer) {
        hr = CLASS_E_NOAGGREGATION;
      } else {
        hr = fn(iid, ppv);
        if (SUCCEEDED(hr) && !*ppv) hr = E_UNEXPECTED;  // a factory must hand something back
      }
    } catch (const _com_error& e) {
      hr = FAILED(e.Error()) ? e.Error() : E_FAIL;
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    } catch (...) {
      hr = E_FAIL;
    }
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  }
};

enum class State { kBuilding, kReady, kFailed };

// Guards the object table, its entries and the class registrations. Constant-initialized with
// nothing to destroy, as the core itself is never destroyed.
constinit qx::Mutex g_tableMu;

struct Instance {
  State state QX_GUARDED_BY(g_tableMu) = State::kBuilding;
  // RemoveInstance came while building: dropped when the build ends.
  bool removed QX_GUARDED_BY(g_tableMu) = false;
  std::thread::id builder QX_GUARDED_BY(g_tableMu);
  IUnknown* object QX_GUARDED_BY(g_tableMu) = nullptr;  // owned reference once ready
  HRESULT hr QX_GUARDED_BY(g_tableMu) = S_OK;
  ~Instance() {
    if (object) object->Release();
  }
};

using Key = std::pair<GUID, std::wstring>;

struct Core {
  std::condition_variable cv;
  std::unordered_map<GUID, ClassEntry> classes QX_GUARDED_BY(g_tableMu);
  std::vector<PFN_DllGetClassObject> sources QX_GUARDED_BY(g_tableMu);
  std::map<Key, std::shared_ptr<Instance>> table QX_GUARDED_BY(g_tableMu);
  std::unordered_map<std::thread::id, Instance*> waiting QX_GUARDED_BY(g_tableMu);  // thread -> entry it waits for

  qx::Mutex providerMu;
  DefaultBusProvider bus;
  WeakRefFactory weakRef;
  XParamFactory xparam;
  UiTextProviderSource uiText;
  XmlDocumentFactory xml;

  bool available = true;
};

Core& TheCore() {
  static Core* core = new Core;
  return *core;
}

std::wstring NameOf(const wchar_t* name) { return name ? std::wstring(name) : std::wstring(); }

// Fills the recipe for a class id; false when nobody knows the class.
bool FindRecipe(Core& c, REFCLSID clsid, Recipe* out) {
  std::vector<PFN_DllGetClassObject> sources;
  {
    qx::MutexLock lock(g_tableMu);
    auto it = c.classes.find(clsid);
    if (it != c.classes.end()) {
      out->fn = it->second.fn;
      out->factory = it->second.factory;
      if (out->factory) out->factory->AddRef();
      out->flags = it->second.flags;
      return true;
    }
    sources = c.sources;
  }
  for (PFN_DllGetClassObject source : sources) {
    IClassFactory* factory = nullptr;
    HRESULT hr = source(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr) && factory) {
      out->factory = factory;
      return true;
    }
  }
  return false;
}

// Whether waiting for `target` would close a loop back to this thread.
bool WouldWaitForSelf(const Core& c, const Instance* target) QX_REQUIRES(g_tableMu) {
  const std::thread::id self = std::this_thread::get_id();
  const Instance* cur = target;
  for (size_t steps = 0; cur && steps <= c.waiting.size(); ++steps) {
    if (cur->builder == self) return true;
    auto it = c.waiting.find(cur->builder);
    if (it == c.waiting.end()) return false;
    cur = it->second;
  }
  return cur != nullptr;
}

HRESULT QueryAndRelease(IUnknown* unk, REFIID iid, void** ppv) {
  HRESULT hr = unk->QueryInterface(iid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  unk->Release();
  return hr;
}

HRESULT GetInstanceImpl(REFCLSID clsid, const wchar_t* instanceName, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  Core& c = TheCore();
  Key key(clsid, NameOf(instanceName));

  // Waits for the entry's build to end; false (with the lock still held) when that would be a cycle.
  auto waitForBuild = [&](qx::MutexLock& lock, const std::shared_ptr<Instance>& entry) QX_REQUIRES(g_tableMu) {
    if (WouldWaitForSelf(c, entry.get())) return false;
    c.waiting[std::this_thread::get_id()] = entry.get();
    c.cv.wait(lock.native(), [&]() QX_REQUIRES(g_tableMu) { return entry->state != State::kBuilding; });
    c.waiting.erase(std::this_thread::get_id());
    return true;
  };

  Recipe recipe;
  bool haveRecipe = false;
  std::shared_ptr<Instance> entry;
  for (;;) {
    qx::MutexLock lock(g_tableMu);
    auto it = c.table.find(key);
    if (it != c.table.end()) {
      std::shared_ptr<Instance> found = it->second;
      if (found->state == State::kBuilding) {
        if (!waitForBuild(lock, found)) return kE_CreationCycle;
        // A failed or removed build has left the table: look again (and build anew).
        if (found->state == State::kFailed || found->removed) {
          if (found->state == State::kFailed && !found->removed) return found->hr;
          continue;
        }
      }
      IUnknown* unk = found->object;
      unk->AddRef();
      lock.Unlock();
      found.reset();
      return QueryAndRelease(unk, iid, ppv);
    }
    if (!haveRecipe) {
      lock.Unlock();
      if (!FindRecipe(c, clsid, &recipe)) return REGDB_E_CLASSNOTREG;
      if (recipe.flags & kNewInstanceEveryRequest) return recipe.Create(nullptr, iid, ppv);
      haveRecipe = true;
      continue;  // the table may have changed while the recipe was looked up
    }
    entry = std::make_shared<Instance>();
    entry->builder = std::this_thread::get_id();
    c.table.emplace(key, entry);
    break;
  }

  IUnknown* unk = nullptr;
  HRESULT hr = recipe.Create(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk));
  std::shared_ptr<Instance> dropped;  // released after the lock
  {
    qx::MutexLock lock(g_tableMu);
    if (SUCCEEDED(hr)) {
      entry->object = unk;
      unk->AddRef();  // the caller's reference, answered below
      entry->state = State::kReady;
    } else {
      entry->hr = hr;
      entry->state = State::kFailed;
    }
    if (FAILED(hr) || entry->removed) {
      auto it = c.table.find(key);
      if (it != c.table.end() && it->second == entry) {
        dropped = std::move(it->second);
        c.table.erase(it);
      }
    }
  }
  c.cv.notify_all();
  entry.reset();
  dropped.reset();
  if (FAILED(hr)) return hr;
  return QueryAndRelease(unk, iid, ppv);
}

class ZqCoreObject final : public IZqCore {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IZqCore) {
      *ppv = static_cast<IZqCore*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The root object lives as long as the process.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    Recipe recipe;
    if (!FindRecipe(TheCore(), clsid, &recipe)) return REGDB_E_CLASSNOTREG;
    return recipe.Create(outer, iid, ppv);
  }

  HRESULT GetInstance(REFCLSID clsid, const wchar_t* instanceName, REFIID iid, void** ppv) override {
    return GetInstanceImpl(clsid, instanceName, iid, ppv);
  }

  HRESULT HasInstance(REFCLSID clsid, const wchar_t* instanceName, VARIANT_BOOL* exists) override {
    if (!exists) return E_POINTER;
    Core& c = TheCore();
    qx::MutexLock lock(g_tableMu);
    auto it = c.table.find(Key(clsid, NameOf(instanceName)));
    *exists = (it != c.table.end() && it->second->state == State::kReady) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT RemoveInstance(REFCLSID clsid, const wchar_t* instanceName) override {
    Core& c = TheCore();
    std::shared_ptr<Instance> dropped;  // released after the lock
    {
      qx::MutexLock lock(g_tableMu);
      auto it = c.table.find(Key(clsid, NameOf(instanceName)));
      if (it == c.table.end()) return S_FALSE;
      if (it->second->state == State::kBuilding) {
        // Its builder drops it when done; until then the entry keeps a second build from starting.
        if (it->second->removed) return S_FALSE;
        it->second->removed = true;
        return S_OK;
      }
      dropped = std::move(it->second);
      c.table.erase(it);
    }
    return S_OK;
  }

  HRESULT GetDefaultBus(IMessageBus** bus) override { return Provide(&Core::bus, bus); }
  HRESULT CreateWeakRef(IZqWeakRef** weakRef) override { return Provide(&Core::weakRef, weakRef); }
  HRESULT CreateXParamObject(IXParam** param) override { return Provide(&Core::xparam, param); }
  HRESULT GetUiTextProvider(IUiTextProvider** provider) override { return Provide(&Core::uiText, provider); }
  HRESULT CreateXmlDocument(IXmlDocument** doc) override { return Provide(&Core::xml, doc); }

 private:
  template <class Fn, class T>
  static HRESULT Provide(Fn Core::*member, T** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Core& c = TheCore();
    Fn fn;
    {
      qx::MutexLock lock(c.providerMu);
      fn = c.*member;
    }
    if (!fn) return E_NOTIMPL;
    return fn(out);
  }
};

ZqCoreObject& TheCoreObject() {
  static ZqCoreObject* object = new ZqCoreObject;
  return *object;
}

template <class Fn>
Fn SetProvider(Fn Core::*member, Fn fn) {
  Core& c = TheCore();
  qx::MutexLock lock(c.providerMu);
  return std::exchange(c.*member, std::move(fn));
}

void Install(REFCLSID clsid, ClassEntry entry) {
  Core& c = TheCore();
  IClassFactory* old = nullptr;
  {
    qx::MutexLock lock(g_tableMu);
    ClassEntry& slot = c.classes[clsid];
    old = slot.factory;
    slot = std::move(entry);
  }
  if (old) old->Release();
}

}  // namespace

HRESULT RegisterClass(REFCLSID clsid, FactoryFn factory, DWORD flags) {
  if (!factory) return E_INVALIDARG;
  ClassEntry e;
  e.fn = std::move(factory);
  e.flags = flags;
  Install(clsid, std::move(e));
  return S_OK;
}

HRESULT RegisterClass(REFCLSID clsid, IClassFactory* factory, DWORD flags) {
  if (!factory) return E_INVALIDARG;
  factory->AddRef();
  ClassEntry e;
  e.factory = factory;
  e.flags = flags;
  Install(clsid, std::move(e));
  return S_OK;
}

HRESULT UnregisterClass(REFCLSID clsid) {
  Core& c = TheCore();
  ClassEntry old;
  {
    qx::MutexLock lock(g_tableMu);
    auto it = c.classes.find(clsid);
    if (it == c.classes.end()) return S_FALSE;
    old = std::move(it->second);
    c.classes.erase(it);
  }
  if (old.factory) old.factory->Release();
  return S_OK;
}

HRESULT RegisterClassSource(PFN_DllGetClassObject source) {
  if (!source) return E_INVALIDARG;
  Core& c = TheCore();
  qx::MutexLock lock(g_tableMu);
  for (auto s : c.sources)
    if (s == source) return S_FALSE;
  c.sources.push_back(source);
  return S_OK;
}

HRESULT UnregisterClassSource(PFN_DllGetClassObject source) {
  Core& c = TheCore();
  qx::MutexLock lock(g_tableMu);
  for (auto it = c.sources.begin(); it != c.sources.end(); ++it) {
    if (*it == source) {
      c.sources.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

struct ScopedClassOverride::Saved {
  GUID clsid;
  bool had = false;
  ClassEntry entry;  // owns its factory reference
};

ScopedClassOverride::Saved* ScopedClassOverride::Save(REFCLSID clsid) {
  auto* s = new ScopedClassOverride::Saved;
  s->clsid = clsid;
  Core& c = TheCore();
  qx::MutexLock lock(g_tableMu);
  auto it = c.classes.find(clsid);
  if (it != c.classes.end()) {
    s->had = true;
    s->entry = it->second;
    if (s->entry.factory) s->entry.factory->AddRef();
  }
  return s;
}

ScopedClassOverride::ScopedClassOverride(REFCLSID clsid, FactoryFn factory, DWORD flags)
    : saved_(Save(clsid)) {
  RegisterClass(clsid, std::move(factory), flags);
}

ScopedClassOverride::ScopedClassOverride(REFCLSID clsid, IClassFactory* factory, DWORD flags)
    : saved_(Save(clsid)) {
  RegisterClass(clsid, factory, flags);
}

ScopedClassOverride::~ScopedClassOverride() {
  if (saved_->had)
    Install(saved_->clsid, std::move(saved_->entry));  // hands the saved reference back
  else
    UnregisterClass(saved_->clsid);
  delete saved_;
}

DefaultBusProvider SetDefaultBusProvider(DefaultBusProvider provider) {
  return SetProvider(&Core::bus, std::move(provider));
}
WeakRefFactory SetWeakRefFactory(WeakRefFactory factory) { return SetProvider(&Core::weakRef, std::move(factory)); }
XParamFactory SetXParamFactory(XParamFactory factory) { return SetProvider(&Core::xparam, std::move(factory)); }
UiTextProviderSource SetUiTextProviderSource(UiTextProviderSource source) {
  return SetProvider(&Core::uiText, std::move(source));
}
XmlDocumentFactory SetXmlDocumentFactory(XmlDocumentFactory factory) {
  return SetProvider(&Core::xml, std::move(factory));
}

void ResetForTesting() {
  Core& c = TheCore();
  std::map<Key, std::shared_ptr<Instance>> dropped;
  {
    qx::MutexLock lock(g_tableMu);
    dropped.swap(c.table);
  }
  // Released here, without the lock: destructors may ask the core again.
}

void SetCoreAvailableForTesting(bool available) {
  Core& c = TheCore();
  qx::MutexLock lock(g_tableMu);
  c.available = available;
}

}  // namespace qx::zqcore

extern "C" HRESULT GetZqCore(IZqCore** ppCore) {
  if (!ppCore) return E_POINTER;
  using namespace qx::zqcore;
  bool available;
  {
    auto& c = TheCore();
    qx::MutexLock lock(g_tableMu);
    available = c.available;
  }
  if (!available) {
    *ppCore = nullptr;
    return E_POINTER;
  }
  IZqCore* core = &TheCoreObject();
  core->AddRef();
  *ppCore = core;
  return S_OK;
}
