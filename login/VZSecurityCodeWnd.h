// The check-code area of the account page: a hosted page draws the picture of characters the login
// service asks for, and the user types them into the window's input. The account page creates it,
// hands it the picture's address and reads the typed code back; the window talks to no service.
#pragma once
#include "core/UIBases.h"
#include "platform/base/cstring.h"

class CVZSecurityCodeWnd : public CBusMsgHandler<CVZSecurityCodeWnd, 0>,
                           public CUIEventImpl<CVZSecurityCodeWnd>,
                           public CUIMessageFilterImpl<CVZSecurityCodeWnd> {
 public:
  static constexpr wchar_t kPage[] = L"zorres:///WebUI/VZSecurityCode/vzsecuritycode.htm";

  CVZSecurityCodeWnd();
  ~CVZSecurityCodeWnd() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Keeps the address; a shown window puts a non-empty one into its page (loading the page first
  // when it was never loaded).
  void SetCodeImage(const CString& address);
  // The kept address into the page again: the page reloads the picture.
  void RefreshCodeImage();
  // The typed code; "" without the window or its input.
  CString GetInputCode() const;
  const CString& GetCodeImage() const { return m_strCodeImage; }

 private:
  LONG OnCreateFinish(IUIComponent* component, WPARAM created);
  void OnNotify(WPARAM record);
  void Navigate();
  void PushCodeImage();

  CString m_strCodeImage;
  IUIComponentPtr m_pWebControl;
  bool m_bPageRequested = false;
};
