// The account activation page: asks a user whose shopping-site account is not activated yet to
// activate it; its one action opens the site's activation page for the current user in a browser
// and closes the dialog. It follows colour changes of the skin while its window exists.
#pragma once
#include "core/UIBases.h"
#include "platform/ui/uiinterfaces.h"

class ActivateMervikAccountPage : public CUIEventImpl<ActivateMervikAccountPage>,
                                  public CUIObjectImpl<ActivateMervikAccountPage>,
                                  public IUIColorizeSink {
 public:
  // A new page with one reference (the caller's); null when it cannot be made.
  static ActivateMervikAccountPage* CreateInstance();

  // The page hands out no interface; the count is the control block's.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return UIQueryInterface(&riid, ppv); }
  ULONG AddRef() override { return UIAddRef(); }
  ULONG Release() override { return UIRelease(); }

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  HRESULT OnColorize(ULONG color) override;

  HRESULT OnIDOK();
  const CString& Url() const { return m_url; }

 private:
  ActivateMervikAccountPage();
  LONG OnCreateFinish(IUIComponent* component, WPARAM wParam);
  void OnDestroy();

  CString m_url;
};

// Opens the page as its caller does (loaded without a parent); false when it cannot be shown.
bool OpenActivateMervikAccountPage();
