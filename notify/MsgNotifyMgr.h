// The message-notify manager: made once at start-up with the tray object; it keeps the message
// prompt view (the small window over the tray that lists what is waiting) and the kinds of message
// that wait. ClosePromptView ends both at the end of a session.
#pragma once
#include <boost/intrusive_ptr.hpp>

#include "core/UIBases.h"
#include "mainframe/VZSystemTray.h"

class CMsgNotifyMgr : public CBusMsgHandler<CMsgNotifyMgr, 1> {
 public:
  static void RegisterBusMessages(BusBase& /*bus*/) {}

  explicit CMsgNotifyMgr(CVZSystemTray* tray) : m_spTray(tray) {}

  // Destroys the prompt view's window when there is one, drops the view and clears the waiting
  // kinds.
  void ClosePromptView();

  // The view, shown by the prompt logic (and by tests).
  void SetPromptView(CUIEventBase* view, IUnknown* owner, DWORD pendingKinds);
  bool HasPromptView() const { return m_pPromptView != nullptr; }
  DWORD PendingKinds() const { return m_dwPendingKinds; }
  CVZSystemTray* Tray() const { return m_spTray.get(); }

 private:
  boost::intrusive_ptr<CVZSystemTray> m_spTray;
  // The view and the reference that keeps it.
  CUIEventBase* m_pPromptView = nullptr;
  IUnknownPtr m_spPromptViewOwner;
  DWORD m_dwPendingKinds = 0;
};
