/*
 * Switches between the classic login page, the step page and the second verification dialog. A
 * result brings up the login page and then drops the step page; the step page in turn replaces a
 * login page; an authentication code or a second verification drops both first. Window calls may
 * lead back into the frame, so a page's member is emptied before the page is destroyed, and local
 * references keep the objects in use alive.
 */
#include "login/QXLoginFrame.h"

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/XParamHelpers.h"
#include "login/QXLoginPage.h"
#include "login/QXLoginStepPage.h"
#include "login/TwiceVerifyWnd.h"
#include "platform/services/qxsession.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.QXLoginFrame");

_COM_SMARTPTR_TYPEDEF(IBindAccountService, __uuidof(IBindAccountService));
_COM_SMARTPTR_TYPEDEF(IQXLoginSession, __uuidof(IQXLoginSession));

namespace {
void SendOnDefaultBus(const wchar_t* name) {
  try {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    if (bus) SendBusMessage(bus, name, nullptr, nullptr);
  } catch (const _com_error&) {
    // No bus: nobody to tell.
  }
}
}  // namespace

CQXLoginFrame::CQXLoginFrame() = default;

// Defined here because the header only declares the three classes, and intrusive_ptr needs the
// complete types to release them.
CQXLoginFrame::~CQXLoginFrame() {
  m_spVerifyWnd.reset();
  m_spStepPage.reset();
  m_spLoginPage.reset();
}

bool CQXLoginFrame::CreateLoginPageObject() {
  m_spLoginPage.reset(new (std::nothrow) CQXLoginPage);
  return m_spLoginPage != nullptr;
}

bool CQXLoginFrame::CreateStepPageObject() {
  m_spStepPage.reset(new (std::nothrow) CQXLoginStepPage);
  return m_spStepPage != nullptr;
}

bool CQXLoginFrame::CreateVerifyWndObject() {
  m_spVerifyWnd.reset(new (std::nothrow) CTwiceVerifyWnd);
  return m_spVerifyWnd != nullptr;
}

void CQXLoginFrame::BringToFront() {
  // A step page is not raised: without a login page nothing happens.
  if (!m_spLoginPage) return;
  m_spLoginPage->ShowUIComponent(SW_SHOW);
  m_spLoginPage->BringUIComponentToTop(TRUE);
}

void CQXLoginFrame::EnsureLoginPage() {
  if (m_spLoginPage) return;
  if (!CreateLoginPageObject()) return;
  m_spLoginPage->LoadUIComponent(nullptr);
  m_spLoginPage->ShowUIComponent(SW_SHOW);
}

void CQXLoginFrame::DestroyLoginPage() {
  if (!m_spLoginPage) return;
  boost::intrusive_ptr<CQXLoginPage> page;
  // The member is null before the window goes, so a call that comes back during DestroyUIComponent
  // ends at the check above, while the local reference keeps the object until the call returns.
  page.swap(m_spLoginPage);
  page->DestroyUIComponent();
}

void CQXLoginFrame::DestroyStepPage() {
  if (!m_spStepPage) return;
  boost::intrusive_ptr<CQXLoginStepPage> page;
  page.swap(m_spStepPage);
  page->DestroyUIComponent();
}

void CQXLoginFrame::ShowLoginResult(IUnknown* param, int kind) {
  IUnknownPtr hold(param);
  boost::intrusive_ptr<CQXLoginFrame> self(this);
  // The login page comes up before the step page goes, so the change leaves no gap without a
  // window.
  EnsureLoginPage();
  if (m_spLoginPage) {
    boost::intrusive_ptr<CQXLoginPage> page(m_spLoginPage);
    page->ShowLoginResult(param, kind);
  }
  DestroyStepPage();
}

void CQXLoginFrame::ShowStepPage() {
  if (!m_spLoginPage) return;
  if (!m_spStepPage) {
    if (!CreateStepPageObject()) return;
    if (FAILED(m_spStepPage->LoadUIComponent(nullptr))) {
      // A page that failed to load must not stay in the member, or the next call would take it for
      // a loaded one. The login page is still there, since this returns before it is destroyed.
      m_spStepPage.reset();
      return;
    }
  }
  m_spStepPage->ShowUIComponent(SW_SHOW);
  m_spStepPage->Refresh(0);
  DestroyLoginPage();
}

void CQXLoginFrame::Close() {
  DestroyLoginPage();
  DestroyStepPage();
  // Only asks the dialog to end. m_spVerifyWnd stays set until the next verification or the
  // destructor, and ShowSecondVerification goes on when its loop returns.
  if (m_spVerifyWnd) m_spVerifyWnd->EndVerifyDialog();
}

void CQXLoginFrame::StopLogin() {
  SendOnDefaultBus(L"im.net.stoplogin");
  if (m_spVerifyWnd) m_spVerifyWnd->EndVerifyDialog();
}

void CQXLoginFrame::OnUserCancel() {
  boost::intrusive_ptr<CQXLoginFrame> self(this);
  try {
    ShowLoginResult(nullptr, 1);
    VARIANT_BOOL exists = VARIANT_FALSE;
    // The service is fetched only once it is known to exist; otherwise there is no binding window
    // to destroy.
    if (SUCCEEDED(HasCoreObject(CLSID_BindAccountService, _bstr_t(L""), &exists)) && exists == VARIANT_TRUE) {
      IUIAdapterPtr window = GetDefaultService<IUIAdapterPtr>(CLSID_BindAccountService);
      if (window) window->DestroyUIComponent();
    }
    if (IQXLoginSessionPtr session = GetDefaultService<IQXLoginSessionPtr>(CLSID_QXLoginSession))
      session->CancelLogin();
  } catch (const _com_error&) {
    // The cancel has nothing more to reach.
  }
}

void CQXLoginFrame::ShowAuthCode(IUnknown* param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  // Both pages go before the binding service is asked for, but a parameter without a tree has left
  // them untouched.
  DestroyLoginPage();
  DestroyStepPage();
  try {
    IBindAccountServicePtr bind = GetDefaultService<IBindAccountServicePtr>(CLSID_BindAccountService);
    if (!bind) return;
    IXParamPtr packet;
    try {
      packet = QueryXParam(GetXParamObject(tree, _bstr_t(L"NetBufferRecv")));
    } catch (const _com_error&) {
      packet = nullptr;  // no packet in the request
    }
    const CString bindId = GetXParamStringOrEmpty(tree, L"bindid");
    bind->SetBindId(_bstr_t(static_cast<const wchar_t*>(bindId)));
    bind->SetNetBuffer(packet);
    bind->Begin(0);
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CQXLoginFrame::ShowAuthCode failed(%x)", e.Error());
  }
}

void CQXLoginFrame::StripSitePrefix(std::wstring& account) {
  static constexpr std::wstring_view kPrefix = L"dodavero";
  // "dodaveroanna" becomes "anna", and "dodavero" alone becomes empty. The match is case-sensitive
  // and takes off one prefix.
  if (account.compare(0, kPrefix.size(), kPrefix) == 0 && account.size() >= kPrefix.size())
    account.erase(0, kPrefix.size());
}

void CQXLoginFrame::ShowSecondVerification(IUnknown* param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  // The dialog's loop delivers further bus messages; a second request must not nest another one.
  if (m_bInVerifyDialog) {
    LogWrite(g_log, 2, L"CQXLoginFrame::ShowSecondVerification ignored: a verification is open");
    return;
  }
  DestroyLoginPage();
  DestroyStepPage();
  SendOnDefaultBus(L"im.biz.cmddisp.hotkey.mainwindow");
  m_spVerifyWnd.reset();
  if (!CreateVerifyWndObject()) return;
  std::wstring account = static_cast<const wchar_t*>(GetXParamStringOrEmpty(tree, L"bindid"));
  StripSitePrefix(account);
  // The frame and the window outlive the loop even when the controller drops the frame inside it.
  boost::intrusive_ptr<CQXLoginFrame> self(this);
  boost::intrusive_ptr<CTwiceVerifyWnd> wnd(m_spVerifyWnd);
  wnd->SetUserId(account);
  // Raised for the length of the loop, in which Close or StopLogin can arrive and end the dialog.
  m_bInVerifyDialog = true;
  CDialogHelper dialog(GetActiveWindow(), L"mainframe\\VerifyWnd.xml", L"ID_VerifyWnd");
  dialog.DoModal(wnd.get(), 0);
  m_bInVerifyDialog = false;
}
