// The client utility library's bus registration: what a subscriber's AddRegisterMessage,
// RemoveRegisteredMessage and RemoveAllRegisteredMessage do on the bus side. The subscriber keeps
// its own name-to-handler table; these put its IMsgHandler on the default bus under the name.
//
// Entry type: delivery order on the bus (ascending, then registration order). The flag is kept
// with the subscription and selects nothing.
#pragma once
#include "platform/zqcore/msgbus.h"

namespace qxutils {

// The default bus's Subscribe; the failure of fetching the bus or of subscribing is returned.
HRESULT BusRegisterMessage(IMsgHandler* handler, const wchar_t* name, LONG entryType, bool flag);
// The same with the handler's direct call (qx::zqcore::SubscribeDirect).
HRESULT BusRegisterMessage(IMsgHandler* handler, const wchar_t* name, LONG entryType, bool flag,
                           const qx::zqcore::DirectCall& call);
// S_FALSE when the handler had no subscription under the name.
HRESULT BusRemoveRegisteredMessage(IMsgHandler* handler, const wchar_t* name);
HRESULT BusRemoveAllRegisteredMessage(IMsgHandler* handler);

}  // namespace qxutils
