// The classic login step page: the account, the step's text, a cancel button (which cancels the
// IM login) and the portrait, while the IM connection logs in.
#pragma once
#include "core/BusMsgHandler.h"
#include "core/UIEventImpl.h"
#include "platform/base/cstring.h"

class CQXLoginStepPage : public CBusMsgHandler<CQXLoginStepPage, 0>, public CUIEventImpl<CQXLoginStepPage> {
 public:
  CQXLoginStepPage();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Shows the account and the text of "LoginStep." followed by the step number.
  void SetStep(int step);
  int GetStep() const { return m_nStep; }

 private:
  void OnCancel();
  IUIComponentPtr Child(const wchar_t* id) const;

  int m_nStep = -1;
};
