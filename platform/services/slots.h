// Placeholders for the interface-table slots of outside services that no caller of this client
// uses, so that the operations it does call keep their positions.
#pragma once
#include "platform/base/wintypes.h"

#define QX_RESERVED_SLOT(n) \
  virtual HRESULT Slot##n() { return E_NOTIMPL; }
