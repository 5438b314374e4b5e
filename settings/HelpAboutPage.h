// The about page, run modally by its opener over the opener's window.
#pragma once
#include <boost/intrusive_ptr.hpp>

#include "core/UIBases.h"

class CHelpAboutPage : public CBusMsgHandler<CHelpAboutPage, 0>, public CUIEventImpl<CHelpAboutPage> {
 public:
  // A new page with one reference held by out; false when none was made.
  static bool CreateInstance(boost::intrusive_ptr<CHelpAboutPage>& out);

  CHelpAboutPage() : CUIEventImpl<CHelpAboutPage>(L"HelpAbout\\HelpAbout.xml", L"ID_HELPABOUT_WND") {}

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
};
