// Small dialogs that must not outlive the session they were opened in: a logout, a kick or a
// session error ends their modal loop as a cancel.
#pragma once
#include "core/BusMsgHandler.h"
#include "core/UIBases.h"

// T has OnCloseReq(const _bstr_t&, IUnknownPtr).
template <class T>
void RegisterSessionEndClose(typename CBusMsgHandler<T, 1>::BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.vzlogin.logout", &T::OnCloseReq, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzkicked", &T::OnCloseReq, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.sessionerror", &T::OnCloseReq, 2, true);
}

// The dialog's root window, when it is open, ends with IDCANCEL.
void EndDialogOnSessionEnd(IUIComponent* root);
