// The second verification window of the classic login, run as a modal dialog by the classic login
// frame. It asks the IM login session for the account's verification products, offers the usable
// ones as authentication types, requests codes, submits the typed one and closes when the login
// goes on or stops. It never talks to the network itself: requests are calls on the session,
// answers arrive as bus messages, all on the GUI thread inside the dialog's loop.
#pragma once
#include <string>
#include <vector>

#include "core/BusMsgHandler.h"
#include "core/UIEventImpl.h"
#include "login/SecurityCheckRequest.h"

// Authentication type names by state; the name is the checkType sent and compared with answers.
extern const std::wstring g_strAuthTypeNames[11];

// The products answer ("im.biz.login.secrityproducesuccess").
struct SecurityProductResult {
  bool isSuccess = false;
  CString message;
  bool phone = false;
  bool cert = false;
  bool dcode = false;
  bool pendra = false;
  bool otp = false;
  bool matrix = false;
  bool email = false;
  bool qxpendra = false;
  CString phoneNo;
  CString kelvorparam;
  std::vector<CString> supprotProductList;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// The answer to a code request ("im.biz.login.secritygencode").
struct GenCodeResult {
  CString checkType;
  bool isSuccess = false;
  CString message;
  bool isDorsk = false;
  CString matrixPos;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// A failed verification ("im.biz.login.verifycodefail").
struct VerifyCodeFailInfo {
  CString checkType;
  int resultCode = 0;
  CString err_message;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

// The whole text is an optional sign and decimal digits within 32 bits: value into out, true.
// Otherwise out = defaultValue and false.
bool TryParseInt(const std::wstring& text, int& out, int defaultValue);
// A JSON array of "n.rest" strings shown as "n+1.rest" each followed by four spaces; false (out
// empty) for anything else, or when n + 1 would not fit.
bool ParseMatrixPosition(const std::wstring& text, std::wstring& out);
// The dynamic-code kind of a request: 2 both, 0 "dcode" only, 1 "pendra" only, else last.
int DcodeTypeFor(bool dcode, bool pendra, int last);

class CTwiceVerifyWnd : public CBusMsgHandler<CTwiceVerifyWnd, 1>,
                        public CUIEventImpl<CTwiceVerifyWnd>,
                        public CUIColorizeSinkImpl<CTwiceVerifyWnd>,
                        public CUIMessageFilterImpl<CTwiceVerifyWnd> {
 public:
  enum AuthState {
    kWaitProducts = 0,
    kPhone = 1,
    kDcode = 2,
    kMatrix = 3,
    kOtp = 4,
    kNoPane = 5,
    kFinalError = 6,
    kNoSupportedType = 7,
    kNothingChosen = 8,
  };
  static constexpr UINT_PTR kServerTimer = 2304;
  static constexpr UINT_PTR kCountdownTimer = 2336;

  static void RegisterBusMessages(BusBase& bus);

  CTwiceVerifyWnd();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  HRESULT OnColorize(ULONG color) override;
  HRESULT FilterMessage(const MSG* msg, BOOL* handled) override;

  void SetUserId(const std::wstring& account) { m_strUserId = account; }
  const std::wstring& GetUserId() const { return m_strUserId; }
  // Ends the open dialog with 1; nothing when none is open.
  void EndVerifyDialog();
  void PostClose();

  bool IsFinished() const { return m_bFinished; }
  int GetAuthState() const { return m_nAuthType; }
  const std::vector<int>& GetAuthTypes() const { return m_vecAuthTypes; }
  int GetCountdown() const { return m_nCountdown; }
  const SecurityCheckRequest& GetCheckRequest() const { return m_checkRequest; }

 private:
  CString FullAccountId() const;
  int ServerTimeout() const;
  void StartServerTimer();
  void KillTimerId(UINT_PTR id);
  void EnableControl(IUIComponent* control, bool enable);
  void EnableTypeBoxAndBegin();
  void RequestProducts();
  void RequestCode(const std::wstring& type);

  LONG OnCreateFinish(IUIComponent* component, WPARAM wParam);
  void SetAuthState(int state);
  void SetServerError(const CString& text);
  void BuildAuthTypeList(int& selected);
  void OnAuthTypeChanged(WPARAM commandRecord);
  void OnTimer(UINT_PTR id);
  void OnInstallDigital();
  bool OnClose();  // false: the close is consumed
  void OnDestroy();
  void OnBtnGetServerData();
  void OnBtnBeginSecurityAuth();
  void OnOK();
  void Finish();

  void OnSuccessToken(const _bstr_t& msg, IUnknownPtr param);
  void OnStopLogin();
  void OnSecurityExit(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnVerifyCodeFail(const _bstr_t& msg, IUnknownPtr param);
  void OnLoginOK(const _bstr_t& msg, IUnknownPtr param);
  void OnProduceSuccess(const _bstr_t& msg, IUnknownPtr param);
  void OnProduceError(const _bstr_t& msg, IUnknownPtr param);
  void OnGenCode(const _bstr_t& msg, IUnknownPtr param);

  bool m_bFinished = false;
  HWND m_hWnd = nullptr;
  IUIComponentPtr m_spLoadingWnd;
  IUIComponentPtr m_spClientAuthWnd;
  IUIComponentPtr m_spAuthTypeBox;
  IUIComponentPtr m_spMatrixAuthWnd;
  IUIComponentPtr m_spMatrixLocateData;
  IUIComponentPtr m_spPhoneAuthWnd;
  IUIComponentPtr m_spGetServerDataBtn;
  IUIComponentPtr m_spUserInput1;
  IUIComponentPtr m_spUserInput2;
  IUIComponentPtr m_spBeginAuthBtn;
  IUIComponentPtr m_spServerErrorLabel;
  IUIComponentPtr m_spErrorText1;
  IUIComponentPtr m_spErrorText2;
  std::wstring m_strUserId;
  bool m_bMatrixPosReady = false;
  int m_nProduceErrorCount = 0;
  std::vector<int> m_vecAuthTypes;
  int m_nAuthType = kNothingChosen;
  SecurityCheckRequest m_checkRequest;
  int m_nCountdown = 60;
  SecurityProductResult m_productResult;
  bool m_bColorSinkAdded = false;
};
