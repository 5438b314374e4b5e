// The recovery question: "reopen the chats of last time?" with a countdown that answers yes by
// itself after 60 seconds.
#pragma once
#include "core/BusMsgHandler.h"
#include "core/UIEventImpl.h"
#include "platform/base/cstring.h"
#include "platform/ui/uibase.h"

inline constexpr wchar_t kQueryDialogLayout[] = L"Recovery\\Query.xml";
inline constexpr wchar_t kQueryDialogId[] = L"ID_QUERY_DLG";
inline constexpr UINT_PTR kQueryCountdownTimerId = 1;
inline constexpr UINT kQueryCountdownPeriodMs = 250;
inline constexpr DWORD kQueryAutoAcceptSeconds = 60;

class CQueryDialog : public CBusMsgHandler<CQueryDialog, 0>, public CUIEventImpl<CQueryDialog> {
 public:
  CQueryDialog();

  void SetContent(const CString& content) { m_strContent = content; }

  // 2026: content and countdown set up; 275 (timer 1): the countdown, yes (6) at 60 s; a command
  // from "IDYES" or "IDNO" ends the dialog with 6 or 7, "IDOK"/"IDCANCEL" with 1 or 2.
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

 private:
  void OnCountdown(IUIComponent* component);

  CString m_strContent;
  CString m_strTimeFormat;
  IUIComponentPtr m_spTip;
  DWORD m_dwStartTick = 0;
};
