// The skin menu (coclass ChangeSkinEvent): the installed skins and the main window's transparency
// in one pop-up menu.
#pragma once
#include "platform/com/oaidl.h"

struct IChangeSkinEvent : IDispatch {
  // Shows the menu at the screen point with SkinID as the current skin: S_OK when shown, E_FAIL
  // when it cannot be built or shown, STG_E_INVALIDPARAMETER when the current entry takes no check.
  virtual HRESULT TrackPopupMenu(LONG x, LONG y, LONG SkinID) = 0;
  virtual HRESULT get_TargetComponent(ULONGLONG* value) = 0;  // E_NOTIMPL
  virtual HRESULT put_TargetComponent(ULONGLONG value) = 0;   // E_NOTIMPL
};
QX_DEFINE_IID(IChangeSkinEvent, "54420513-F721-4E7D-868A-DDD2F6F63A6F");
#define IID_IChangeSkinEvent __uuidof(IChangeSkinEvent)

struct ChangeSkinEvent;
QX_DEFINE_IID(ChangeSkinEvent, "9C394184-C326-4995-9D60-35A79FF6EC8A");
#define CLSID_ChangeSkinEvent __uuidof(ChangeSkinEvent)
