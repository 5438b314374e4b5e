/*
 * Fetches the core's root object, forwards object requests to it, and loads and unloads modules at
 * run time. The two request functions raise E_POINTER on a null core before touching it, and
 * otherwise hand back the core's own HRESULT. A module holder calls its get entry while being
 * built and its free entry before the library goes.
 */
#include "core/CoreAccess.h"

#include "platform/win/winapi.h"

GetCorePtr::GetCorePtr() { GetZqCore(&core_); }

GetCorePtr::~GetCorePtr() {
  if (core_) core_->Release();
}

GetCorePtr::GetCorePtr(const GetCorePtr& other) : core_(other.core_) {
  if (core_) core_->AddRef();
}

GetCorePtr& GetCorePtr::operator=(const GetCorePtr& other) {
  // Taken before the release, so assigning a holder to itself never drops the last reference.
  if (other.core_) other.core_->AddRef();
  if (core_) core_->Release();
  core_ = other.core_;
  return *this;
}

HRESULT ZqGetInstance(const GetCorePtr& core, REFCLSID clsid, const _bstr_t& instanceName, REFIID iid, void** ppv) {
  if (!core) _com_issue_error(E_POINTER);
  return core->GetInstance(clsid, static_cast<const wchar_t*>(instanceName), iid, ppv);
}

HRESULT ZqCreateInstance(const GetCorePtr& core, REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv) {
  if (!core) _com_issue_error(E_POINTER);
  return core->CreateInstance(clsid, outer, iid, ppv);
}

CCppModuleHolder::CCppModuleHolder(const wchar_t* path, const char* getInterfaceName,
                                   const char* freeInterfaceName, bool keepLoaded)
    : keepLoaded_(keepLoaded) {
  module_ = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module_) return;
  // FARPROC is a placeholder type: go through void* to the real one.
  getInterface_ =
      reinterpret_cast<PFN_GetCppModuleInterface>(reinterpret_cast<void*>(GetProcAddress(module_, getInterfaceName)));
  freeInterface_ =
      reinterpret_cast<PFN_FreeCppModuleInterface>(reinterpret_cast<void*>(GetProcAddress(module_, freeInterfaceName)));
  if (getInterface_) getInterface_(&interface_);
}

CCppModuleHolder::~CCppModuleHolder() {
  // The interface goes back first, while the module's code is still loaded.
  if (freeInterface_ && interface_) freeInterface_(&interface_);
  interface_ = nullptr;
  if (module_ && !keepLoaded_) FreeLibrary(module_);
}
