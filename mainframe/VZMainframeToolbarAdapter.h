// The visible main window of the workbench edition, in its horizontal form
// (CVZMainframeToolbarAdapter) and its vertical form (CVZMainframeToolbarVerticalAdapter). The frame
// manager makes one of them per login: RegisterAdapter creates and shows the toolbar window,
// DestroyUIComponent destroys it (its destroy event unregisters the adapter). Any other close of the
// window asks the application to exit.
#pragma once
#include "ChatDlgMgr/ChatFloatMsgMgr.h"
#include "core/UIBases.h"
#include "idl/IVZMainframeBaseAdapter.h"
#include "platform/com/com.h"

inline const CLSID kVZMainframeToolbarAdapterClassId = CLSID_VZMainframeToolbarAdapter;
inline const CLSID kVZMainframeToolbarVerticalAdapterClassId = CLSID_VZMainframeToolbarVerticalAdapter;

// What both forms share; T is the form.
template <class T>
class CVZMainframeBaseAdapter : public CBusMsgHandler<T, 0>,
                                public CUIAdapterEventImpl<T>,
                                public CUIAdapterImpl<T>,
                                public IVZMainframeBaseAdapter {
 public:
  CVZMainframeBaseAdapter(const wchar_t* layoutFile, const wchar_t* rootId)
      : CUIAdapterEventImpl<T>(layoutFile, rootId) {}
  ~CVZMainframeBaseAdapter() override { ReleaseFloatMsgMgr(); }

  // IVZMainframeBaseAdapter
  HRESULT GetUIComponent(IUIComponent** component) override {
    if (!component) return E_POINTER;
    *component = CUIEventBase::GetUIComponent();
    if (*component) (*component)->AddRef();
    return *component ? S_OK : S_FALSE;
  }
  HRESULT PreShow() override {
    ++m_nPreShow;
    return S_OK;
  }
  HRESULT PreHide() override {
    ++m_nPreHide;
    return S_OK;
  }

  // The create step of RegisterAdapter: the toolbar window, shown, with the user's nick.
  HRESULT OnAdapterRegister(IUnknown* param) override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override {
    if (!result || !handled) return E_FAIL;
    *result = 0;
    *handled = FALSE;
    if (event == qx::ui::kEventCreated) {
      if (this->IsOwnCreateEvent(component, wParam)) this->SetRootComponent(component);
      return S_OK;
    }
    if (event == qx::ui::kEventDestroyed && component && component == CUIEventBase::GetUIComponent()) {
      ReleaseFloatMsgMgr();
    }
    if (event == WM_CLOSE) {
      *handled = OnCloseWindow() ? TRUE : FALSE;
      return S_OK;
    }
    return CUIAdapterEventImpl<T>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
  }

  // The owner's destroy (logout, form switch): the window's end then asks for no exit.
  HRESULT DestroyUIComponent() override {
    m_bDestroyedByOwner = true;
    return CUIAdapterImpl<T>::DestroyUIComponent();
  }

  // WM_CLOSE. A close the owner did not ask for asks the application to exit ("im.ui.reqexit") and
  // keeps the window: an accepted exit takes it down with the session, a refused one (the guide to
  // the mobile client declined, a dialog that may not close) leaves the user a window. True then
  // (the close is handled); false after the owner's destroy, when the window just closes.
  bool OnCloseWindow();

  // "biz.qxchat.promptcnt.update": the float manager's items to the float list (instance "1",
  // registered under this window on first use), which is sized to them, and shown while it has any.
  void OnPromptCountUpdate(const _bstr_t& msg, IUnknownPtr param);
  CChatFloatMsgMgr* FloatMsgMgr() const { return m_pFloatMsgMgr; }

  int PreShowCount() const { return m_nPreShow; }
  int PreHideCount() const { return m_nPreHide; }

 private:
  void ReleaseFloatMsgMgr();

  // Made with the window, released with it; one reference.
  CChatFloatMsgMgr* m_pFloatMsgMgr = nullptr;
  bool m_bDestroyedByOwner = false;
  int m_nPreShow = 0;
  int m_nPreHide = 0;
};

#define QX_MAINFRAME_ADAPTER_COM_MAP(cls)              \
  BEGIN_COM_MAP(cls)                                   \
    COM_INTERFACE_ENTRY(IVZMainframeBaseAdapter)       \
    COM_INTERFACE_ENTRY(IUIAdapter)                    \
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)        \
    COM_INTERFACE_ENTRY(IMsgHandler)                   \
    COM_INTERFACE_ENTRY(IUIEventPoint)                 \
  END_COM_MAP()

class CVZMainframeToolbarAdapter : public CVZMainframeBaseAdapter<CVZMainframeToolbarAdapter>,
                                   public CComCoClass<CVZMainframeToolbarAdapter, &kVZMainframeToolbarAdapterClassId> {
 public:
  QX_MAINFRAME_ADAPTER_COM_MAP(CVZMainframeToolbarAdapter)
  CVZMainframeToolbarAdapter();
};

class CVZMainframeToolbarVerticalAdapter
    : public CVZMainframeBaseAdapter<CVZMainframeToolbarVerticalAdapter>,
      public CComCoClass<CVZMainframeToolbarVerticalAdapter, &kVZMainframeToolbarVerticalAdapterClassId> {
 public:
  QX_MAINFRAME_ADAPTER_COM_MAP(CVZMainframeToolbarVerticalAdapter)
  CVZMainframeToolbarVerticalAdapter();
};

// The class factories' creation functions.
HRESULT CreateVZMainframeToolbarAdapter(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVZMainframeToolbarVerticalAdapter(IUnknown* outer, REFIID riid, void** ppv);
