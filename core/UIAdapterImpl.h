// The IUIAdapter side of the layer's adapter classes: registration with the UI layer proxy around
// the class's own create step, the adapter flags, and the window operations forwarded to the
// class's CUIEventBase.
//
//   class CFooWnd : public CBusMsgHandler<CFooWnd, 1>,
//                   public CUIAdapterEventImpl<CFooWnd>,
//                   public CUIAdapterImpl<CFooWnd>,
//                   public CComCoClass<CFooWnd, &CLSID_FooWnd> {
//     HRESULT OnAdapterRegister(IUnknown* param) override { return LoadUIComponent(nullptr); }
//     HRESULT OnAdapterUnregister(IUnknown* param) override { StopTimers(); return S_OK; }
//   };
#pragma once
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "platform/ui/uibase.h"

template <class T, class I = IUIAdapter>
class CUIAdapterImpl : public ATL::IDispatchImpl<I> {
 public:
  CUIAdapterImpl() = default;
  virtual ~CUIAdapterImpl() = default;

  // The class's own create step of RegisterAdapter (usually LoadUIComponent); S_OK by default.
  virtual HRESULT OnAdapterRegister(IUnknown* /*param*/) { return S_OK; }
  // The class's own step of UnregisterAdapter, run before the proxy forgets the adapter.
  virtual HRESULT OnAdapterUnregister(IUnknown* /*param*/) { return S_OK; }

  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnUninitialize() override { return S_OK; }

  HRESULT IsAdapterRegistered(VARIANT_BOOL* registered) override {
    if (!registered) return STG_E_INVALIDPARAMETER;
    *registered = m_bRegistered ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // E_FAIL when the adapter already holds a name; the proxy's or the create step's failure is
  // returned (the registered flag stays clear).
  HRESULT RegisterAdapter(IUnknown* param) override {
    if (m_bstrRegisteredName.length() > 0) return E_FAIL;
    try {
      IUILayerProxyPtr proxy;
      HRESULT hr = GetLayerProxy(&proxy);
      if (FAILED(hr)) return hr;
      m_bstrRegisteredName = _bstr_t();
      BSTR name = nullptr;
      hr = proxy->RegisterUIAdapter(static_cast<I*>(this), &name);
      m_bstrRegisteredName.Attach(name);
      if (FAILED(hr)) return hr;
      hr = OnAdapterRegister(param);
      if (FAILED(hr)) return hr;
      m_bRegistered = 1;
      return S_OK;
    } catch (const _com_error& e) {
      return e.Error();
    }
  }

  // The class's own step first, then the proxy; a success clears the name and the flag.
  HRESULT UnregisterAdapter(IUnknown* param) override {
    try {
      OnAdapterUnregister(param);
      IUILayerProxyPtr proxy;
      HRESULT hr = GetLayerProxy(&proxy);
      if (FAILED(hr)) return hr;
      hr = proxy->UnregisterUIAdapter(m_bstrRegisteredName.GetBSTR());
      if (SUCCEEDED(hr)) {
        m_bstrRegisteredName = _bstr_t();
        m_bRegistered = 0;
      }
      return hr;
    } catch (const _com_error& e) {
      return e.Error();
    }
  }

  HRESULT OnAdapterNotify(LONG, IUnknown*) override { return S_OK; }
  HRESULT OnAdapterEvent(LONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT CallMethod(BSTR, IUnknown*, IUnknown**) override { return E_NOTIMPL; }
  HRESULT CallMethodAsync(IUnknown*) override { return E_NOTIMPL; }
  HRESULT QueryMethod(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }

  HRESULT SetAdapterFlag() override {
    m_bAdapterFlag = 1;
    return S_OK;
  }
  HRESULT ClearAdapterFlag() override {
    m_bAdapterFlag = 0;
    return S_OK;
  }
  HRESULT GetAdapterFlag(VARIANT_BOOL* flag) override {
    if (!flag) return STG_E_INVALIDPARAMETER;
    *flag = m_bAdapterFlag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT ShowUIComponent(LONG command) override { return Base()->ShowUIComponent(command); }
  HRESULT IsUIComponentVisible(SHORT* visible) override { return Base()->IsUIComponentVisible(visible); }
  HRESULT SetUIComponentPosition(LONGLONG hwndInsertAfter, LONG x, LONG y, LONG cx, LONG cy, LONG flags) override {
    return Base()->SetUIComponentPosition(static_cast<LONG>(hwndInsertAfter & 0xFFFFFFFF), x, y, cx, cy, flags);
  }
  HRESULT GetUIComponentRect(LONG* left, LONG* top, LONG* right, LONG* bottom) override {
    return Base()->GetUIComponentGetRect(left, top, right, bottom);
  }
  HRESULT BringUIComponentToTop() override { return Base()->BringUIComponentToTop(TRUE); }
  HRESULT SendUIComponentToBack() override { return Base()->BringUIComponentToTop(FALSE); }
  HRESULT DestroyUIComponent() override {
    Base()->DestroyUIComponent();
    return S_OK;
  }
  HRESULT AnimateComponent(ULONG kind, ULONG duration) override { return Base()->AnimateComponent(kind, duration); }
  HRESULT ChangeSkinColor(ULONG color) override {
    Base()->ChangeSkinColor(color);
    return S_OK;
  }
  HRESULT ChangeSkinTexture() override {
    Base()->ChangeSkinTexture();
    return S_OK;
  }
  HRESULT ChangeComposition(INT composition) override {
    Base()->ChangeComposition(composition);
    return S_OK;
  }

  const _bstr_t& GetRegisteredName() const { return m_bstrRegisteredName; }

 protected:
  _bstr_t m_bstrRegisteredName;
  BYTE m_bAdapterFlag = 0;
  BYTE m_bRegistered = 0;

 private:
  CUIEventBase* Base() { return static_cast<CUIEventBase*>(static_cast<T*>(this)); }
  static HRESULT GetLayerProxy(IUILayerProxy** proxy) {
    return ZqGetInstance(GetCorePtr(), qx::ui::CLSID_UILayerProxy(), _bstr_t(L""), IID_IUILayerProxy,
                         reinterpret_cast<void**>(proxy));
  }
};
