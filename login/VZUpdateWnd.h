// The update window of the account page: runs the client's updater in its too-old mode, follows
// its progress once a second, waits for the updater process to end and then offers to restart
// the client (which exits this one); on failure it offers to try again.
#pragma once
#include <boost/intrusive_ptr.hpp>

#include "core/UIBases.h"
#include "platform/base/cstring.h"
#include "platform/services/updatewrapper.h"

class CVZUpdateWnd : public CBusMsgHandler<CVZUpdateWnd, 0>,
                     public CUIEventImpl<CVZUpdateWnd>,
                     public CUIMessageFilterImpl<CVZUpdateWnd> {
 public:
  // Display states.
  enum { kUpdating = 0, kSucceeded = 1, kFailed = 2, kAlreadyRunning = 3 };
  static constexpr UINT_PTR kProgressTimer = 1000;
  static constexpr UINT_PTR kWaitExitTimer = 1001;
  // How long an updater that reported its end may keep running before success is shown anyway.
  static constexpr int kMaxWaitSeconds = 30;

  CVZUpdateWnd();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Starts (or restarts) the update: the updating pane, the progress poll, the updater started
  // from the pool "TaskPool.Net".
  void StartUpdate();

  int GetState() const { return m_nState; }
  int GetWaitSeconds() const { return m_nWaitSeconds; }
  // How many answers of the pool task have reached the GUI thread (tests wait for them).
  unsigned GetUpdaterAnswers() const { return m_nAnswers; }

 private:
  void SetState(int state);
  // On the pool: whether an updater ran already, and whether this one started.
  static void RunUpdater(boost::intrusive_ptr<CVZUpdateWnd> self);
  // Back on the GUI thread with what RunUpdater found.
  void OnUpdaterStarted(bool alreadyRunning, bool started);
  void OnTimer(UINT_PTR id);
  void OnProgress(LONG state);
  void OnUpdateButton();
  void OnHomePageLink();
  void StartTimer(UINT_PTR id);
  void StopTimer(UINT_PTR id);

  int m_nState = kUpdating;
  int m_nWaitSeconds = 0;
  CUpdateWrapper m_updater;
  unsigned m_nAnswers = 0;
};
