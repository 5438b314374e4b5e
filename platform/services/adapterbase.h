// The base of the stand-ins that are UI adapters of other client modules: IDispatch answers
// nothing, every IUIAdapter operation succeeds doing nothing (named methods are not supported)
// until the stand-in overrides it. More interfaces of the object follow IUIAdapter.
#pragma once
#include "platform/services/comobject.h"
#include "platform/ui/uiinterfaces.h"

namespace qx::services {

template <class... More>
class AdapterStandIn : public ComObject<IUIAdapter, More...> {
 public:
  // The count is the call's whole answer, so a null pointer is an error here, while the IUIAdapter
  // queries below accept null and still succeed.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return count ? S_OK : E_POINTER;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    // Cleared even though the call fails, so the caller is not left with an uninitialised
    // interface pointer.
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnUninitialize() override { return S_OK; }
  // Stays VARIANT_FALSE even after RegisterAdapter has returned S_OK, since that call records
  // nothing.
  HRESULT IsAdapterRegistered(VARIANT_BOOL* registered) override {
    if (registered) *registered = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT RegisterAdapter(IUnknown*) override { return S_OK; }
  HRESULT UnregisterAdapter(IUnknown*) override { return S_OK; }
  HRESULT OnAdapterNotify(LONG, IUnknown*) override { return S_OK; }
  HRESULT OnAdapterEvent(LONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT CallMethod(BSTR, IUnknown*, IUnknown** result) override {
    if (result) *result = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CallMethodAsync(IUnknown*) override { return E_NOTIMPL; }
  HRESULT QueryMethod(BSTR, VARIANT_BOOL* supported) override {
    if (supported) *supported = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetAdapterFlag() override { return S_OK; }
  HRESULT ClearAdapterFlag() override { return S_OK; }
  // SetAdapterFlag does not change this answer.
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
  // The four outputs are not written, so a caller must check the result before using them.
  HRESULT GetUIComponentRect(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT BringUIComponentToTop() override { return S_OK; }
  HRESULT SendUIComponentToBack() override { return S_OK; }
  HRESULT DestroyUIComponent() override { return S_OK; }
  HRESULT AnimateComponent(ULONG, ULONG) override { return S_OK; }
  HRESULT ChangeSkinColor(ULONG) override { return S_OK; }
  HRESULT ChangeSkinTexture() override { return S_OK; }
  HRESULT ChangeComposition(INT) override { return S_OK; }
};

}  // namespace qx::services
