// Access to the core runtime's object table, and the holders of the run-time-loaded modules.
#pragma once
#include "platform/com/comerror.h"
#include "platform/com/comutil.h"
#include "platform/modules/cppmodule.h"
#include "platform/zqcore/zqcore.h"

// Holds the core's root object. Each holder fetches it anew (GetZqCore) and releases it when it
// goes; a null core is not an error here, the wrappers below check it.
class GetCorePtr {
 public:
  GetCorePtr();
  ~GetCorePtr();
  GetCorePtr(const GetCorePtr& other);
  GetCorePtr& operator=(const GetCorePtr& other);

  IZqCore* operator->() const { return core_; }
  operator IZqCore*() const { return core_; }
  IZqCore* GetInterfacePtr() const { return core_; }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  IZqCore* core_ = nullptr;
};

// IZqCore::GetInstance through the holder; a null core raises E_POINTER through _com_issue_error.
// A null _bstr_t name passes a null string (the default instance).
HRESULT ZqGetInstance(const GetCorePtr& core, REFCLSID clsid, const _bstr_t& instanceName, REFIID iid, void** ppv);
// IZqCore::CreateInstance through the holder; a null core raises E_POINTER the same way.
HRESULT ZqCreateInstance(const GetCorePtr& core, REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv);

template <class T>
HRESULT ZqGetInstance(const GetCorePtr& core, REFCLSID clsid, const _bstr_t& instanceName, REFIID iid, T** pp) {
  return ZqGetInstance(core, clsid, instanceName, iid, reinterpret_cast<void**>(pp));
}
template <class T>
HRESULT ZqCreateInstance(const GetCorePtr& core, REFCLSID clsid, IUnknown* outer, REFIID iid, T** pp) {
  return ZqCreateInstance(core, clsid, outer, iid, reinterpret_cast<void**>(pp));
}

// The default instance (instance name "") asking for I's own id; the fetch's HRESULT, a missing core
// returned as its failure instead of raised.
template <class I>
HRESULT GetDefaultInstance(REFCLSID clsid, I** out) {
  *out = nullptr;
  try {
    return ZqGetInstance(GetCorePtr(), clsid, _bstr_t(L""), __uuidof(I), out);
  } catch (const _com_error& e) {
    return e.Error();
  }
}
// The same as a smart pointer; empty when it cannot be had.
template <class Ptr>
Ptr GetDefaultService(REFCLSID clsid) {
  Ptr p;
  GetDefaultInstance(clsid, &p);
  return p;
}

// One run-time-loaded module: its handle, its two entry points and the interface the get entry
// handed out. A missing library or entry point leaves the interface null.
class CCppModuleHolder {
 public:
  CCppModuleHolder(const wchar_t* path, const char* getInterfaceName, const char* freeInterfaceName,
                   bool keepLoaded);
  ~CCppModuleHolder();
  CCppModuleHolder(const CCppModuleHolder&) = delete;
  CCppModuleHolder& operator=(const CCppModuleHolder&) = delete;

  HMODULE Module() const { return module_; }
  void* Interface() const { return interface_; }
  template <class I>
  I* As() const { return static_cast<I*>(interface_); }

 private:
  HMODULE module_ = nullptr;
  PFN_GetCppModuleInterface getInterface_ = nullptr;
  PFN_FreeCppModuleInterface freeInterface_ = nullptr;
  void* interface_ = nullptr;
  bool keepLoaded_ = false;
};
