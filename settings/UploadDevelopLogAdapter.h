// The status window of the diagnostic-log upload. The uploading component creates it by class id,
// registers it and reports its progress by the named calls "start", "success" and "failure"; the
// window shows the matching text and closes on OK.
//
// Threads: GUI thread only (the named calls touch the window).
#pragma once
#include "core/UIBases.h"
#include "platform/com/com.h"

extern const CLSID kUploadDevelopLogAdapterClassId;

class CUploadDevelopLogAdapter : public CBusMsgHandler<CUploadDevelopLogAdapter, 1>,
                                 public CUIAdapterEventImpl<CUploadDevelopLogAdapter>,
                                 public CUIAdapterImpl<CUploadDevelopLogAdapter>,
                                 public CComCoClass<CUploadDevelopLogAdapter, &kUploadDevelopLogAdapterClassId> {
 public:
  BEGIN_COM_MAP(CUploadDevelopLogAdapter)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIEventPoint)
  END_COM_MAP()

  static void RegisterBusMessages(BusBase&) {}

  CUploadDevelopLogAdapter();

  HRESULT OnAdapterRegister(IUnknown* param) override { return LoadStatusWindow(param); }
  // Always S_OK: a name other than the three changes nothing.
  HRESULT CallMethod(BSTR method, IUnknown* param, IUnknown** result) override;
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  HRESULT LoadStatusWindow(IUnknown* param);
  void ShowUploadState(const wchar_t* method);

 private:
  void OnDestroyWindow();

  IUIComponentPtr m_spStatusText;
};

HRESULT CreateUploadDevelopLogAdapter(IUnknown* outer, REFIID riid, void** ppv);
