// The context mode: which edition of the client this run is ("normal", "zortalk", ...). The
// application object computes the mode from the site list at start and hands it to Init; later
// callers read it back with GetMode. Every call is recorded.
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IContextMode : IUnknown {
  // E_INVALIDARG for an empty mode (the mode in force stays).
  virtual HRESULT Init(LPCOLESTR mode) = 0;
  // The mode given to the last successful Init; "normal" before one.
  virtual HRESULT GetMode(BSTR* mode) = 0;
};
QX_DEFINE_IID(IContextMode, "DB9F8860-5FFD-4451-8923-92DE0A2C169C");

struct ContextMode;
QX_DEFINE_IID(ContextMode, "DC5C53B3-79B1-4ECD-A1A8-D374089C0894");
#define CLSID_ContextMode __uuidof(ContextMode)

namespace qx::services {
// ops: "Init" (args: the mode), "GetMode".
std::vector<ServiceCall> GetContextModeCalls();
// Tests: the mode back to "normal", no records.
void ResetContextModeForTesting();
}  // namespace qx::services
