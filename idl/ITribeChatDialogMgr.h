// The chat dialog manager of tribe chats (coclass TribeChatDialogMgr). Only the operations that are
// called so far are declared; the others take their places between them in interface order.
#pragma once
#include "platform/com/oaidl.h"
#include "platform/com/oleauto.h"

struct ITribeChatDialogMgr : IDispatch {
  // pUserId: a tribe message object naming the tribe. With ppChatDialog null only asks whether a
  // dialog hosts the tribe (S_OK) or not (S_FALSE).
  virtual HRESULT GetChatDialog(IUnknown* pUserId, ULONG nFlags, VARIANT_BOOL bMinimize,
                                IUnknown** ppChatDialog) = 0;  // 1
  // Operations 2 to 5 come here.
  // The dialog hosting the tribe; E_FAIL when none does.
  virtual HRESULT FindChatDialog(BSTR bstrContactID, IUnknown** ppChatDialog) = 0;  // 6
  // Operations 7 to 11 come here.
};
QX_DEFINE_IID(ITribeChatDialogMgr, "049E481B-26AC-4AD0-86A4-54FBE6E87985");
#define IID_ITribeChatDialogMgr __uuidof(ITribeChatDialogMgr)

struct TribeChatDialogMgr;
QX_DEFINE_IID(TribeChatDialogMgr, "DE3A9B16-6998-4564-8122-4AD6A1943905");
#define CLSID_TribeChatDialogMgr __uuidof(TribeChatDialogMgr)
