// The chat dialog manager of person chats (coclass ChatDialogMgr). Only the operations that are
// called so far are declared; the others take their places between them in interface order.
#pragma once
#include "platform/com/oaidl.h"
#include "platform/com/oleauto.h"

struct IChatDialogMgr : IDispatch {
  // Opens or finds the chat of a contact (the e-service dialog itself for an empty id).
  // ppChatDialog receives the dialog's IUIAdapter with one reference.
  virtual HRESULT GetChatDialog(BSTR bstrContactID, ULONG nFlags, VARIANT_BOOL bMinimize, IUnknown* pParam,
                                VARIANT_BOOL bCheckBlackList, IUnknown** ppChatDialog, VARIANT_BOOL bActive,
                                LONG nEServiceLeftTab) = 0;  // 1
  // Operations 2 to 23 come here.
  virtual HRESULT SwitchEServiceDlgLeftTab(LONG nEServiceLeftTab) = 0;  // 24
  // Operations 25 to 27 come here.
};
QX_DEFINE_IID(IChatDialogMgr, "3DF779E0-47B7-4A3E-8287-3978AA0C37EC");
#define IID_IChatDialogMgr __uuidof(IChatDialogMgr)

struct ChatDialogMgr;
QX_DEFINE_IID(ChatDialogMgr, "7FA9DAF9-67CD-4C73-8A27-7FFDDAE362F8");
#define CLSID_ChatDialogMgr __uuidof(ChatDialogMgr)
