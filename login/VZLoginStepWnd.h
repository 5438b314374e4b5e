// The page the login frame shows while a login is under way. All it shows comes from its layout;
// the window only keeps its component. It sends and hears no bus message.
#pragma once
#include "core/UIBases.h"

class CVZLoginStepWnd : public CBusMsgHandler<CVZLoginStepWnd, 0>,
                        public CUIEventImpl<CVZLoginStepWnd>,
                        public CUIMessageFilterImpl<CVZLoginStepWnd> {
 public:
  CVZLoginStepWnd() : CUIEventImpl<CVZLoginStepWnd>(L"mainframe\\VZLoginSteppage.xml", L"ID_LOGIN_STEP_WND") {}

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  // The component exists and is visible.
  bool IsShown() const;

 private:
  LONG OnCreateFinish(IUIComponent* component, WPARAM created);
};
