// The toolbar's float list of pending chats (coclass VZToolbarChatFloatAdapter), which also
// answers IUIAdapter.
#pragma once
#include "platform/com/comip.h"
#include "platform/com/unknwn.h"

struct IVZToolbarChatFloatAdapter : IUnknown {
  // The items: a parameter tree of "item" elements (each with "id" and the item's fields).
  virtual HRESULT UpdateFloatList(IUnknown* pVal) = 0;  // 3
  // Fits the window's height to that many rows.
  virtual HRESULT RecalcFloatList(LONG lVal) = 0;  // 4
};
QX_DEFINE_IID(IVZToolbarChatFloatAdapter, "D85413FE-91DD-4A97-8CAB-3B0A79BAA28C");
#define IID_IVZToolbarChatFloatAdapter __uuidof(IVZToolbarChatFloatAdapter)
_COM_SMARTPTR_TYPEDEF(IVZToolbarChatFloatAdapter, __uuidof(IVZToolbarChatFloatAdapter));

struct VZToolbarChatFloatAdapter;
QX_DEFINE_IID(VZToolbarChatFloatAdapter, "E823194B-49B9-4C4A-9586-B9FE995CA941");
#define CLSID_VZToolbarChatFloatAdapter __uuidof(VZToolbarChatFloatAdapter)
