// The message-notify manager: made once at start-up with the tray object; it keeps the message
// prompt view (the small window over the tray that lists what is waiting) and the kinds of message
// that wait. ClosePromptView ends both at the end of a session.
#pragma once
#include <boost/intrusive_ptr.hpp>

#include "core/UIBases.h"

class CMsgNotifyMgr : public CBusMsgHandler<CMsgNotifyMgr, 1> {
 public:
  static void RegisterBusMessages(BusBase& /*bus*/) {}

  // The tray is the main window side's; it is kept alive here and seen only as a window.
  template <class Tray>
  explicit CMsgNotifyMgr(Tray* tray) : m_spTrayRef(tray), m_pTray(tray) {}

  // Destroys the prompt view's window when there is one, drops the view and clears the waiting
  // kinds.
  void ClosePromptView();

  // The view, shown by the prompt logic (and by tests).
  void SetPromptView(CUIEventBase* view, IUnknown* owner, DWORD pendingKinds);
  bool HasPromptView() const { return m_pPromptView != nullptr; }
  DWORD PendingKinds() const { return m_dwPendingKinds; }
  CUIEventBase* Tray() const { return m_pTray; }

 private:
  boost::intrusive_ptr<CBusMsgHandlerBase> m_spTrayRef;
  CUIEventBase* m_pTray = nullptr;
  // The view and the reference that keeps it.
  CUIEventBase* m_pPromptView = nullptr;
  IUnknownPtr m_spPromptViewOwner;
  DWORD m_dwPendingKinds = 0;
};
