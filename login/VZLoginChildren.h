// The pages and windows the login frame hosts besides the account page. Each loads its own layout
// (the frame decides the parent) and keeps its root component; what they show beyond that comes
// with their own features.
#pragma once
#include <vector>

#include "core/UIBases.h"
#include "core/XParamHelpers.h"
#include "login/LoginRecords.h"
#include "login/VZInitRoleWnd.h"
#include "login/VZLoginStepWnd.h"
#include "login/VZNewIntroduceWnd.h"
#include "login/VZPostInitWnd.h"
#include "platform/base/cstring.h"

// The common base: a subscriber that registers nothing, built from a layout and a root id.
class CVZLoginChildWnd : public CBusMsgHandler<CVZLoginChildWnd, 0>, public CUIEventImpl<CVZLoginChildWnd> {
 public:
  CVZLoginChildWnd(const wchar_t* layout, const wchar_t* rootId) : CUIEventImpl<CVZLoginChildWnd>(layout, rootId) {}

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  // The component exists and is visible.
  bool IsShown() const;
};

// The code the QR security check shows: "gen_login_qrcode_get_response" {"url", "uid"}.
struct QrLoginCodeInfo {
  _bstr_t url;
  _bstr_t uid;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};
struct QrLoginCodeResponse {
  QrLoginCodeInfo info;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};
