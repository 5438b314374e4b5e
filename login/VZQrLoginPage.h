// The QR-code login view of the account page: asks the QR login service for a code, draws it as an
// image for the mobile client to scan and shows the code, the code scanned, or no code to be had.
// The login itself is the login controller's, on "im.biz.qrlogin.success".
#pragma once
#include <deque>
#include <mutex>

#include "core/UIBases.h"
#include "core/XParamHelpers.h"
#include "platform/base/cstring.h"
#include "platform/services/qrlogin.h"

// Fetched with GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService) wherever it is used.
_COM_SMARTPTR_TYPEDEF(IQrLoginService, __uuidof(IQrLoginService));

// The parameter of "im.biz.qrlogin.getqrcodeinfosuccess".
struct QrCodeInfo {
  bool success = false;
  LONGLONG t = 0;
  CString message;
  CString url;
  CString at;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

class CVZQrLoginPage : public CBusMsgHandler<CVZQrLoginPage, 1>,
                       public CUIEventImpl<CVZQrLoginPage>,
                       public CUIMessageFilterImpl<CVZQrLoginPage> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CVZQrLoginPage();
  ~CVZQrLoginPage() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Starts or restarts the exchange: the code panel and a new request.
  void InitQrCodeLogin();

  // The image file of the code drawn last, as the pool tasks left it.
  CString GetQrImageFile();

  void OnGetQrCodeInfoSuccess(const _bstr_t& msg, IUnknownPtr param);
  void OnQrCodeFail(const _bstr_t& msg, IUnknownPtr param);
  void OnScanSuccess(const _bstr_t& msg, IUnknownPtr param);
  void OnExpired(const _bstr_t& msg, IUnknownPtr param);
  void OnQrLoginSuccess(const _bstr_t& msg, IUnknownPtr param);

 private:
  enum class State { kCode, kException, kScanned };
  LONG OnCreateFinish(IUIComponent* component, WPARAM created);
  void OnDestroy();
  void EnterState(State state);
  // Queues path as the next image file; a pool task replaces the last one with it.
  void PostReplaceQrImageFile(const CString& path);
  void ReplaceQrImageFile();

  IUIComponentPtr m_pCodeImage;
  IUIComponentPtr m_pCodeWnd;
  IUIComponentPtr m_pErrorWnd;
  IUIComponentPtr m_pExceptionWnd;
  IUIComponentPtr m_pScanSuccessWnd;
  // Pool tasks take the paths in posting order, one task at a time.
  std::mutex m_fileMutex;
  std::deque<CString> m_pendingFiles;
  CString m_bstrQrImageFile;
};

// Opens the mobile client's page ("VzMobile" of the URL configuration) in the browser; nothing
// when the address cannot be read.
void OpenMobileClientPage();
