#include "notify/MsgNotifyMgr.h"

void CMsgNotifyMgr::SetPromptView(CUIEventBase* view, IUnknown* owner, DWORD pendingKinds) {
  m_pPromptView = view;
  m_spPromptViewOwner = owner;
  m_dwPendingKinds = pendingKinds;
}

void CMsgNotifyMgr::ClosePromptView() {
  if (m_pPromptView) {
    if (m_pPromptView->GetUIComponent()) m_pPromptView->DestroyUIComponent();
    m_pPromptView = nullptr;
    m_spPromptViewOwner = nullptr;
  }
  m_dwPendingKinds = 0;
}
