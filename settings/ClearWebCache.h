// The web-cache clearing window: registering it loads the window and starts the web control's
// clearing; the result comes back as "clear.web.cache.ok" and the window shows it with an OK button.
//
// Threads: the adapter, its events and its bus handler run on the GUI thread; the web control's
// completion callback (OnWebCacheCleared) runs on the web control's thread and only posts.
#pragma once
#include "core/UIBases.h"
#include "platform/com/com.h"

extern const CLSID kClearWebCacheClassId;

class CClearWebCache : public CBusMsgHandler<CClearWebCache, 1>,
                       public CUIAdapterEventImpl<CClearWebCache>,
                       public CUIAdapterImpl<CClearWebCache>,
                       public CComCoClass<CClearWebCache, &kClearWebCacheClassId> {
 public:
  BEGIN_COM_MAP(CClearWebCache)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIEventPoint)
  END_COM_MAP()

  static void RegisterBusMessages(BusBase& bus);

  CClearWebCache();

  HRESULT OnAdapterRegister(IUnknown* param) override { return StartClearCache(param); }
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  HRESULT StartClearCache(IUnknown* param);
  void OnClearCacheDone(const _bstr_t& msg, IUnknownPtr param);
  // The web control's completion callback: posts the result, touches nothing else.
  static void OnWebCacheCleared(int result);

 private:
  void OnDestroyWindow();

  IUIComponentPtr m_spStatusText;
  IUIComponentPtr m_spStatusImage;
  IUIComponentPtr m_spOkButton;
};

HRESULT CreateClearWebCache(IUnknown* outer, REFIID riid, void** ppv);
