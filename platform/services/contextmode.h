// The context mode: which edition of the client this run is ("normal", "zortalk", ...). The
// application object computes the mode from the site list at start and hands it to Init; later
// callers read it back with GetMode. Named integer settings come from "sim\\contextmode.ini" beside
// the executable (section [settings]), named texts from its section [texts]. Every call is recorded.
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/comip.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"
#include "platform/services/slots.h"

struct IContextMode : IUnknown {
  // E_INVALIDARG for an empty mode (the mode in force stays).
  virtual HRESULT Init(LPCOLESTR mode) = 0;
  // The mode given to the last successful Init; "normal" before one.
  virtual HRESULT GetMode(BSTR* mode) = 0;  // 4
  QX_RESERVED_SLOT(5) QX_RESERVED_SLOT(6) QX_RESERVED_SLOT(7) QX_RESERVED_SLOT(8) QX_RESERVED_SLOT(9)
  QX_RESERVED_SLOT(10)
  // A named integer setting; 0 with S_FALSE when it is not set.
  virtual HRESULT GetIntValue(BSTR name, LONG* value) = 0;  // 11
  // A named text setting (section [texts]); an empty text with S_FALSE when it is not set.
  virtual HRESULT GetTextValue(BSTR name, BSTR* value) = 0;  // 12
};
QX_DEFINE_IID(IContextMode, "DB9F8860-5FFD-4451-8923-92DE0A2C169C");
_COM_SMARTPTR_TYPEDEF(IContextMode, __uuidof(IContextMode));

struct ContextMode;
QX_DEFINE_IID(ContextMode, "DC5C53B3-79B1-4ECD-A1A8-D374089C0894");
#define CLSID_ContextMode __uuidof(ContextMode)

namespace qx::services {
// ops: "Init" (args: the mode), "GetMode", "GetIntValue", "GetTextValue" (args: the name).
std::vector<ServiceCall> GetContextModeCalls();
// Tests: read the settings from another file (empty: the installation's again).
void SetContextModeFile(const std::wstring& path);
}  // namespace qx::services
