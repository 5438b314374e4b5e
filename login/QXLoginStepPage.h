// The classic login step page: the current user's nick and portrait, the text of the login step
// and a cancel button (which cancels the IM login), while the IM connection logs in.
#pragma once
#include "core/BusMsgHandler.h"
#include "core/UIEventImpl.h"
#include "platform/base/cstring.h"

class CQXLoginStepPage : public CBusMsgHandler<CQXLoginStepPage, 1>, public CUIEventImpl<CQXLoginStepPage> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CQXLoginStepPage();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // The nick, the text of "LoginStep." followed by the step, the cancel button for steps >= 0 and,
  // once, the portrait.
  void Refresh(int step);
  int GetStep() const { return m_nStep; }
  // Abandons the IM login under way.
  void CancelLogin();

 private:
  void OnLoginStep(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnLoginCancel(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnUserCancel(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  IUIComponentPtr Child(const wchar_t* id) const;

  BOOL m_bPortraitSet = 0;
  int m_nStep = -1;
};
