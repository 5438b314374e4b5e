// A bus message handed to an object directly: the message name, its parameter, its sender and the
// in/out filtered flag, as the bus would deliver them.
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IDispathZqMsg : IUnknown {
  virtual HRESULT InvokeZqMsg(BSTR bstrMsg, IUnknown* pParam, IUnknown* pSender, VARIANT_BOOL* pbFiltered) = 0;
};
QX_DEFINE_IID(IDispathZqMsg, "860669AB-6472-41E5-8000-D9852663B9BE");
#define IID_IDispathZqMsg __uuidof(IDispathZqMsg)
