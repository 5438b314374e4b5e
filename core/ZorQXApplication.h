// The application object: the one object the host creates and drives. Run brings the layer up,
// blocks in the UI core's message loop and tears everything down again; InitInstance prepares
// the skins and the data directory and starts the UI frame manager.
#pragma once
#include <boost/intrusive_ptr.hpp>

#include "idl/IApplication.h"
#include "idl/IStoredSecretCodec.h"
#include "platform/base/cstring.h"
#include "platform/com/atlcom.h"
#include "platform/services/private.h"
#include "platform/ui/uibase.h"
#include "platform/zqcore/xmldoc.h"

class CUIFrameMgr;

// The instance marker a command line of another client instance carries.
#define ZOR_INSTANCE_MARKER L"ZorQuexo{416219FA-7221-43cf-A056-359CA4BC9FEA}"

class CZorQXApplication : public CComObjectRootEx<CComMultiThreadModel>,
                          public ISupportErrorInfoImpl<IApplication>,
                          public CUIAppModule<CZorQXApplication>,
                          public IDispatchImpl<IApplication>,
                          public IStoredSecretCodec {
 public:
  CZorQXApplication();
  ~CZorQXApplication() override;
  CZorQXApplication(const CZorQXApplication&) = delete;
  CZorQXApplication& operator=(const CZorQXApplication&) = delete;

  BEGIN_COM_MAP(CZorQXApplication)
    COM_INTERFACE_ENTRY(IApplication)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IStoredSecretCodec)
  END_COM_MAP()

  static const wchar_t* GetObjectDescription() noexcept { return L"ZorQXApplication Class"; }

  // IApplication
  HRESULT Run() override;

  // IStoredSecretCodec: the host installs it into the modules that keep secrets.
  HRESULT EncodeSecret(BSTR plain, BSTR* stored) override;
  HRESULT DecodeSecret(BSTR stored, BSTR* plain) override;

  // CUIAppModule
  HRESULT InitInstance() override;
  HRESULT StartUiControlsAndInitInstance(HINSTANCE instance, LPCWSTR startText) override;

  HRESULT LoadSkins();
  // The mode of the site list "LoginSites.xml", repaired against "staticconfig.xml" (both in the
  // configuration directory) and written back; empty when the site list cannot be loaded. Never
  // throws.
  void GetContextMode(CString& mode);
  // True for a null element, one without "compatible", or one whose "compatible" has a child
  // element named after the mode.
  static bool IsContextModeCompatible(IXmlElement* versionContext, const CString& mode);
  void DeleteDailyUpdateCache();
  void InitUACClient();
  void UninitUACClient();
  void ReplaceVersionNameInFile();
  void DeleteFromSitesCache();
  // Replaces every occurrence of search in the UTF-8 file. True when the file is missing, empty,
  // lacks the text (left byte for byte as it was) or was rewritten; false when it cannot be read,
  // is no valid UTF-8 or cannot be written (then it stays as it was).
  static bool ReplaceStringInFile(const CString& path, const CString& search, const CString& replacement);

  // The frame manager while the client runs (tests).
  CUIFrameMgr* GetUIFrameMgr() const { return m_spUIFrameMgr.get(); }

 private:
  // false when the client must end after the chooser (the quit message is posted then).
  bool CheckDataDirectory();
  void TakePrivateObject();

  boost::intrusive_ptr<CUIFrameMgr> m_spUIFrameMgr;
  IPrivate* m_pPrivate = nullptr;
};
