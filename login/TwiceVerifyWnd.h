// The second verification window of the classic login, run as a modal dialog by the classic login
// frame. A stop of the IM login ends it without reporting a cancel; the user's close reports one
// to the IM login session.
#pragma once
#include <string>

#include "core/BusMsgHandler.h"
#include "core/UIEventImpl.h"

class CTwiceVerifyWnd : public CBusMsgHandler<CTwiceVerifyWnd, 1>, public CUIEventImpl<CTwiceVerifyWnd> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CTwiceVerifyWnd();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  void SetUserId(const std::wstring& account) { m_strUserId = account; }
  const std::wstring& GetUserId() const { return m_strUserId; }
  // Ends the open dialog with 1; nothing when none is open.
  void EndVerifyDialog();
  bool IsFinished() const { return m_bFinished; }

 private:
  void OnStopLogin(const _bstr_t& msg, IUnknownPtr param);
  void OnClose();
  void Finish();

  std::wstring m_strUserId;
  bool m_bFinished = false;
};
