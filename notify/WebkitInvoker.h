// Calls a named script function of the page a web control hosts, with text and integer arguments.
// Made on the stack for one call.
#pragma once
#include "platform/ui/uibase.h"

class CWebkitInvoker {
 public:
  explicit CWebkitInvoker(IUIComponent* webControl);
  virtual ~CWebkitInvoker();
  CWebkitInvoker(const CWebkitInvoker&) = delete;
  CWebkitInvoker& operator=(const CWebkitInvoker&) = delete;

  // name (UTF-8) with count arguments: VT_BSTR passes its text up to the first NUL, VT_INT its
  // decimal digits, any other type its type alone. E_FAIL without a web control or once its window
  // is gone; otherwise the result of asking the control for its page, not the script's.
  HRESULT CallJsFunction(const char* name, int count, const VARIANT* args);

 private:
  IUIComponentPtr m_pWebControl;
};
