// The protocol and command-line dispatcher: other modules of the client create it by class id and
// hand it the URLs and command lines that reach the client from outside.
#pragma once
#include "platform/com/oaidl.h"
#include "platform/com/oleauto.h"

struct IZorProtocolDispatcher : IDispatch {
  // S_OK handled, S_FALSE refused with a message to the user, E_NOTIMPL not a request of this
  // client, other failures as the service that should have taken it answered.
  virtual HRESULT DispatchCmdLine(BSTR bstrCmdLine) = 0;
};
QX_DEFINE_IID(IZorProtocolDispatcher, "AD81DE61-F4B6-4C89-BC3C-2DCA0556915A");
#define IID_IZorProtocolDispatcher __uuidof(IZorProtocolDispatcher)

// The dispatcher's source interface; it has no events.
struct _IZorProtocolEvents : IDispatch {};
QX_DEFINE_IID(_IZorProtocolEvents, "B0009977-D6DF-41F6-80DE-E439B3BD9C1E");
#define DIID__IZorProtocolEvents __uuidof(_IZorProtocolEvents)

struct ZorProtocolDispatcher;
QX_DEFINE_IID(ZorProtocolDispatcher, "2B526538-0AFF-417B-9E6D-A6DE14E57626");
#define CLSID_ZorProtocolDispatcher __uuidof(ZorProtocolDispatcher)
