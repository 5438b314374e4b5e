/*
 * Runs the QR login exchange from the page's own events and the bus messages about the code.
 * Creation, the refresh button and an expired code all lead to InitQrCodeLogin, which asks for a
 * code; a usable answer is drawn and watched, anything else brings up the exception panel. A scan
 * only switches the panel. The image files are shared with pool tasks under m_fileMutex: each
 * drawn path, and an empty one at login success or destruction, is queued, and each task deletes
 * the generated image that was current before it.
 */
#include "login/VZQrLoginPage.h"

#include <boost/intrusive_ptr.hpp>

#include "TaskPool/TaskPoolHelpers.h"
#include "core/BrowserHelpers.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/PerfTraceScope.h"
#include "core/ServiceHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/services/qrlogin.h"
#include "platform/win/files.h"

QX_DEFINE_LOGGER(g_qrLog, L"ZEDav.CVZQrLoginPage");

namespace {

constexpr int kQrImageSize = 130;

void ShowPanel(IUIComponent* panel, bool show) {
  if (panel) panel->Show(show ? 1 : 0);
}

}  // namespace

void QrCodeInfo::Serialize(XParamNodeWriter& w) const {
  WriteBoolField(w, {L"success", &success});
  WriteInt64Field(w, {L"t", &t});
  WriteStringField(w, {L"message", &message});
  WriteStringField(w, {L"url", &url});
  WriteStringField(w, {L"at", &at});
}

void QrCodeInfo::Serialize(const XParamNodeReader& r) {
  ReadBoolField(r, {L"success", &success});
  ReadInt64Field(r, {L"t", &t});
  ReadStringField(r, {L"message", &message});
  ReadStringField(r, {L"url", &url});
  ReadStringField(r, {L"at", &at});
}

// Shared with the security page. The error is caught here, so a click whose address cannot be read
// still ends as handled in both callers.
void OpenMobileClientPage() {
  try {
    const CString url = GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"VzMobile"));
    OpenUrlInBrowser(url);
  } catch (const _com_error& e) {
    LogWrite(g_qrLog, 1, L"OpenMobileClientPage no address(%x)", e.Error());
  }
}

// A failed request and an exception share OnQrCodeFail, since the page answers both with the same
// panel.
void CVZQrLoginPage::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.qrlogin.getqrcodeinfosuccess", &CVZQrLoginPage::OnGetQrCodeInfoSuccess, 3, true);
  bus.AddRegisterMessage(L"im.biz.qrlogin.getqrcodeinfofail", &CVZQrLoginPage::OnQrCodeFail, 3, true);
  bus.AddRegisterMessage(L"im.biz.qrlogin.scansuccess", &CVZQrLoginPage::OnScanSuccess, 3, true);
  bus.AddRegisterMessage(L"im.biz.qrlogin.expired", &CVZQrLoginPage::OnExpired, 3, true);
  bus.AddRegisterMessage(L"im.biz.qrlogin.exception", &CVZQrLoginPage::OnQrCodeFail, 3, true);
  bus.AddRegisterMessage(L"im.biz.qrlogin.success", &CVZQrLoginPage::OnQrLoginSuccess, 3, true);
}

CVZQrLoginPage::CVZQrLoginPage()
    : CUIEventImpl<CVZQrLoginPage>(L"mainframe\\VZLoginQrCodePage.xml", L"ID_VZLOGINQRCODE_PAGE") {}

CVZQrLoginPage::~CVZQrLoginPage() { RemoveAllRegisteredMessage(); }

HRESULT CVZQrLoginPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                      LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated) {
      *result = OnCreateFinish(component, wParam);
      *handled = TRUE;
      return S_OK;
    }
    // Only the root's destruction counts; the event then still goes on to the base class.
    if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
      OnDestroy();
      SetRootComponent(nullptr);
    }
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_LOGIN_REMIND_PHONE2")) {
      OpenMobileClientPage();
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_BUTTON_REFRESH")) {
      InitQrCodeLogin();
      *handled = TRUE;
      return S_OK;
    }
  } catch (const _com_error& e) {
    LogWrite(g_qrLog, 1, L"CVZQrLoginPage::DispatchEvent %ld failed(%x)", event, e.Error());
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

LONG CVZQrLoginPage::OnCreateFinish(IUIComponent* component, WPARAM created) {
  LogWrite(g_qrLog, 0, L"CVZQrLoginPage OnCreateFinish begin");
  if (!IsOwnCreateEvent(component, created)) return 0;
  SetRootComponent(component);
  m_pCodeWnd = FindChildComponent(component, L"ID_QRCODE_WND");
  m_pErrorWnd = FindChildComponent(component, L"ID_QRCODE_ERROR_WND");
  m_pExceptionWnd = FindChildComponent(component, L"ID_QRCODE_EXCEPTION_WND");
  m_pScanSuccessWnd = FindChildComponent(component, L"ID_QRCODE_SCANSUCCESS_WND");
  m_pCodeImage = m_pCodeWnd ? FindChildComponent(m_pCodeWnd, L"ID_LOGIN_QRCODE_IMG") : IUIComponentPtr();
  // Last, because InitQrCodeLogin does nothing until m_pCodeWnd is set.
  InitQrCodeLogin();
  return 0;
}

void CVZQrLoginPage::EnterState(State state) {
  // Hide first, then show: the panels share one place.
  ShowPanel(m_pErrorWnd, false);
  ShowPanel(m_pCodeWnd, state == State::kCode);
  ShowPanel(m_pExceptionWnd, state == State::kException);
  ShowPanel(m_pScanSuccessWnd, state == State::kScanned);
}

void CVZQrLoginPage::InitQrCodeLogin() {
  if (!m_pCodeWnd) return;
  PerfTraceScope trace(1, 1, L"QrCodeUrl_Navigate", {}, L"VZQrLoginPage", L"CVZQrLoginPage::InitQrCodeLogin", 0);
  EnterState(State::kCode);
  if (IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService)) qr->RequestQrCode(1);
}

void CVZQrLoginPage::OnGetQrCodeInfoSuccess(const _bstr_t&, IUnknownPtr param) {
  QrCodeInfo info;
  IXParamPtr tree = QueryXParam(param);
  if (tree) ZqXParamToClass(tree.GetInterfacePtr(), info);
  // An absent parameter leaves info at its defaults and so ends here too; success and message are
  // not consulted.
  if (info.url.IsEmpty()) {
    EnterState(State::kException);
    return;
  }
  EnterState(State::kCode);
  const CString path = GenrateQrCode(CString(L"pclogin://?info=") + info.url, kQrImageSize);
  if (m_pCodeImage) SetUIPropertyString(m_pCodeImage, L"Image", path);
  if (IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService)) qr->WatchQrCode(1, param);
  // Posted after the image control has been given its new path: the file to be deleted is the one
  // of the previous code.
  PostReplaceQrImageFile(path);
}

void CVZQrLoginPage::OnQrCodeFail(const _bstr_t&, IUnknownPtr) { EnterState(State::kException); }

void CVZQrLoginPage::OnScanSuccess(const _bstr_t&, IUnknownPtr) { EnterState(State::kScanned); }

void CVZQrLoginPage::OnExpired(const _bstr_t&, IUnknownPtr) { InitQrCodeLogin(); }

// An empty path deletes the current image and puts none in its place; if OnDestroy posts another,
// that task finds nothing to delete.
void CVZQrLoginPage::OnQrLoginSuccess(const _bstr_t&, IUnknownPtr) { PostReplaceQrImageFile(CString()); }

void CVZQrLoginPage::OnDestroy() { PostReplaceQrImageFile(CString()); }

void CVZQrLoginPage::PostReplaceQrImageFile(const CString& path) {
  {
    // Held for the push alone. The fallback below runs ReplaceQrImageFile on this thread, and that
    // locks the same non-recursive mutex, so a wider scope would deadlock.
    std::lock_guard<std::mutex> lock(m_fileMutex);
    m_pendingFiles.push_back(path);
  }
  // The task may run after the last outside reference is gone; this one keeps the page alive until
  // then.
  boost::intrusive_ptr<CVZQrLoginPage> self(this);
  if (!PostTaskToPool([self] { self->ReplaceQrImageFile(); }, L"TaskPool.Default", 2)) {
    // No pool: the file is replaced here, so none is left behind.
    ReplaceQrImageFile();
  }
}

// Example: A, B and an empty path are posted in turn. The first task makes A current, the second
// deletes A and makes B current, the third deletes B and leaves no current file.
void CVZQrLoginPage::ReplaceQrImageFile() {
  // Each task takes the oldest path; the lock keeps two tasks from overlapping.
  std::lock_guard<std::mutex> lock(m_fileMutex);
  if (m_pendingFiles.empty()) return;
  const CString path = m_pendingFiles.front();
  m_pendingFiles.pop_front();
  // Only images this client drew are deleted: the path passed through the image control.
  if (!m_bstrQrImageFile.IsEmpty() && IsGeneratedQrCodeFile(m_bstrQrImageFile)) DeleteFileW(m_bstrQrImageFile);
  m_bstrQrImageFile = path;
}

// Pool tasks write the string, so the copy is made under the lock; until they have run, it lags
// behind the image shown.
CString CVZQrLoginPage::GetQrImageFile() {
  std::lock_guard<std::mutex> lock(m_fileMutex);
  return m_bstrQrImageFile;
}
