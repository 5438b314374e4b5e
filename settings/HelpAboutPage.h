// The about page, run modally by its opener over the opener's window: the client's version and one
// status line on updates. It asks the update service for a version check as it opens, offers the
// update when a newer version exists, starts it on request and follows the updater's progress once
// a second until it completes or fails (with a retry). Everything but the progress query runs on
// the GUI thread; the query runs on "TaskPool.Net" and hands its state back to the GUI thread,
// where it reaches the page only while the page lives.
#pragma once
#include <boost/intrusive_ptr.hpp>
#include <memory>

#include "core/UIBases.h"
#include "platform/services/updatewrapper.h"

class CHelpAboutPage : public CBusMsgHandler<CHelpAboutPage, 1>, public CUIEventImpl<CHelpAboutPage> {
 public:
  static constexpr wchar_t kCheckReply[] = L"im.biz.vzupdate.callback.helpabout";
  static constexpr UINT_PTR kProgressTimer = 1000;

  // A new page with one reference held by out; false when none was made.
  static bool CreateInstance(boost::intrusive_ptr<CHelpAboutPage>& out);
  static void RegisterBusMessages(BusBase& bus);

  CHelpAboutPage() : CUIEventImpl<CHelpAboutPage>(L"HelpAbout\\HelpAbout.xml", L"ID_HELPABOUT_WND") {}
  ~CHelpAboutPage() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // The version check's answer (the JSON text as the parameter).
  void OnVersionCheckReply(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);

  // Stores the state and shows its row of the status line (progress-only rows only in progress
  // mode; 13 and states outside 1 to 17 show nothing).
  void ShowState(int state, bool buttonEnabled);

  int GetState() const { return m_nState; }
  bool IsShowingProgress() const { return m_bShowProgress; }
  bool IsPolling() const { return m_bPolling; }

 private:
  void OnOpen(IUIComponent* root);
  void OnButton();
  void OnTimer(UINT_PTR id);
  void OnProgressAnswer(bool read, LONG state);

  IUIComponentPtr m_pRoot;
  HWND m_hWnd = nullptr;
  int m_nState = 0;
  bool m_bShowProgress = false;
  // One progress query at a time: set while one is on the pool or on its way back.
  bool m_bPolling = false;
  CUpdateWrapper m_updater;
  // The pool's answer reaches the page only while this lives (GUI thread only).
  std::shared_ptr<CHelpAboutPage*> m_self = std::make_shared<CHelpAboutPage*>(this);
};

// The status line's row of a state: its text key (null: nothing shown), image, button text key
// (null: the button is hidden) and whether it shows only in progress mode.
struct UpdateStateRow {
  const wchar_t* textKey;
  const wchar_t* image;
  const wchar_t* buttonKey;
  bool progressOnly;
};
UpdateStateRow GetUpdateStateRow(int state);

// Where the status line's three parts go, centred on one line in a root that wide: the image's and
// label's left, the button's left and width (its text that long); the button's values are 0 when
// it is hidden.
struct UpdateStatusLayout {
  LONG imageLeft;
  LONG labelLeft;
  LONG buttonLeft;
  LONG buttonWidth;
};
UpdateStatusLayout LayOutUpdateStatus(LONG rootWidth, LONG imageWidth, LONG labelWidth, bool buttonShown,
                                      size_t buttonChars);

// Terminates a workbench process that still has the updater library loaded; never the calling
// process. Processes that cannot be opened are skipped.
void KillStaleUpdaterProcess(DWORD processId);
