// The chat-window recovery engine: the chat dialogs report their contacts and messages to it, and
// it offers their chats for reopening at the next login. One shared instance (class RecoveryEngine).
#pragma once
#include "platform/com/comip.h"
#include "platform/com/oaidl.h"
#include "platform/com/oleauto.h"

// Dispatch ids 1 to 8, in this order.
struct IRecoveryEngine : IDispatch {
  // The contact joins the live set with nothing read yet; S_FALSE when it is there already;
  // E_FAIL for the user's own id or an id beginning with a digit.
  virtual HRESULT AddContact(BSTR ContactId) = 0;
  // S_FALSE when the contact was not in the live set.
  virtual HRESULT DeleteContact(BSTR ContactId) = 0;
  // Msg: a CIMTextMessageVector. Raises the contact's last-message time (vbReaded false) or its
  // last-read time (vbReaded true) from the messages' times. E_FAIL for the own id, an id
  // beginning with a digit, or a null or empty vector.
  virtual HRESULT AddMsgInfo(BSTR ContactId, VARIANT_BOOL vbReaded, IUnknown* Msg) = 0;
  // The last-read time of the contact among the entries last restored; 0 and S_FALSE when absent.
  virtual HRESULT GetLastReadMsgTime(BSTR ContactId, ULONGLONG* MsgTime) = 0;
  // Moves the live set (only its unread entries with VARIANT_TRUE) into the snapshot.
  virtual HRESULT SnapShot(VARIANT_BOOL vbSnapUnReaded) = 0;
  virtual HRESULT UnSnapShot() = 0;
  // The live set becomes a copy of the snapshot (saved by the save thread).
  virtual HRESULT Save() = 0;
  // VARIANT_TRUE while the recovery question is on screen.
  virtual HRESULT IsQueryRecovery(VARIANT_BOOL* pvbQuery) = 0;
};
QX_DEFINE_IID(IRecoveryEngine, "C7A513F5-9960-4220-A86B-0967DD1CCCC0");
#define IID_IRecoveryEngine __uuidof(IRecoveryEngine)
_COM_SMARTPTR_TYPEDEF(IRecoveryEngine, __uuidof(IRecoveryEngine));

struct RecoveryEngine;
QX_DEFINE_IID(RecoveryEngine, "78F1EF48-77EC-4966-8CFC-32B45D6FEFB7");
#define CLSID_RecoveryEngine __uuidof(RecoveryEngine)
