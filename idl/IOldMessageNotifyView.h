// The subscription and system message viewer (coclass OldMessageNotifyView): the chat dialog
// manager makes it on demand through the core runtime and registers it as an IUIAdapter.
#pragma once
#include "platform/base/guid.h"

struct OldMessageNotifyView;
QX_DEFINE_IID(OldMessageNotifyView, "D2F4E13B-1CC9-4E00-8E27-6698AEE8F4CC");
#define CLSID_OldMessageNotifyView __uuidof(OldMessageNotifyView)
