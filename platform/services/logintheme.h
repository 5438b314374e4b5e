// The login-theme service of the workbench side: the background image the login frame shows for an
// account. The stand-in takes it from the account's "theme" in the accounts file (loginservice.h).
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct ILoginThemeService : IUnknown {
  // image: the account's background image path; empty when the account has none of its own.
  virtual HRESULT GetBackgroundImage(BSTR loginId, BSTR* image) = 0;
};
QX_DEFINE_IID(ILoginThemeService, "83ED4D65-580C-4B1E-BF54-F0D332653715");

struct LoginThemeService;
QX_DEFINE_IID(LoginThemeService, "51D44928-4272-4CE5-B6F7-080E9BC9BB24");
#define CLSID_LoginThemeService __uuidof(LoginThemeService)

namespace qx::services {
// op "GetBackgroundImage"; args: the login id, the image handed out.
std::vector<ServiceCall> GetLoginThemeCalls();
void ClearLoginThemeCalls();
}  // namespace qx::services
