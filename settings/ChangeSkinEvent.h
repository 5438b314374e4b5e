// The skin menu: one entry per installed skin of the UI framework, with the current one checked,
// and the main window's transparency as a slider and an edit box. The menu's events come back to
// this object; the choices go to the global settings store and the transparency to the bus.
//
// Threads: GUI thread only (TrackPopupMenu and the menu's events).
#pragma once
#include "core/UIBases.h"
#include "idl/IChangeSkinEvent.h"
#include "platform/com/atlcom.h"
#include "platform/com/com.h"

// CLSID_ChangeSkinEvent as a variable.
extern const CLSID kChangeSkinEventClassId;

// Shown percentage from a stored alpha and back; the percentage is held to 0-80.
int TransparencePercentFromAlpha(int alpha);
BYTE AlphaFromTransparencePercent(int percent);

class CChangeSkinEvent : public CComObjectRootEx<CComMultiThreadModel>,
                         public CComCoClass<CChangeSkinEvent, &kChangeSkinEventClassId>,
                         public IDispatchImpl<IChangeSkinEvent>,
                         public CUIEventImpl<CChangeSkinEvent> {
 public:
  DECLARE_NOT_AGGREGATABLE(CChangeSkinEvent)
  BEGIN_COM_MAP(CChangeSkinEvent)
    COM_INTERFACE_ENTRY(IChangeSkinEvent)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  CChangeSkinEvent();
  ~CChangeSkinEvent() override;

  HRESULT TrackPopupMenu(LONG x, LONG y, LONG SkinID) override;
  HRESULT get_TargetComponent(ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT put_TargetComponent(ULONGLONG) override { return E_NOTIMPL; }

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  LONG CurrentSkinIndex() const { return m_lSkinIndex; }

 private:
  void OnSkinMenuCommand(const wchar_t* controlId);
  void OnTransparenceMenuInit(IUIComponent* menu);
  bool OnTransparenceEditChange(IUIComponent* menu, WPARAM commandRecord);
  void OnTransparenceSliderReleased(IUIComponent* menu);
  void ApplyTransparence(int percent);

  IUnknown* m_pTargetComponent = nullptr;
  LONG m_lSkinIndex = -1;
};

HRESULT CreateChangeSkinEvent(IUnknown* outer, REFIID riid, void** ppv);
