// The tribe shell command receiver of the chat side: while it lives it serves the tribe shell
// commands ("im.biz.cmddisp.shellnotify.zorim.tribe..."). A new object on every creation
// (IZqCore::CreateInstance); its holder's release ends it.
#pragma once
#include "platform/com/comip.h"
#include "platform/com/unknwn.h"

struct ITribeShellReceiver : IUnknown {
  // Tells the command dispatcher which tribe verbs are served.
  virtual HRESULT AnnounceTribeShellCommands() = 0;
};
QX_DEFINE_IID(ITribeShellReceiver, "3C1D6B0E-8E3B-4F0A-9B7C-2A51D7E4C611");
#define IID_ITribeShellReceiver __uuidof(ITribeShellReceiver)
_COM_SMARTPTR_TYPEDEF(ITribeShellReceiver, __uuidof(ITribeShellReceiver));

struct TribeShellReceiver;
QX_DEFINE_IID(TribeShellReceiver, "6A0F5E2B-7D41-4C8E-A3B9-0E2F4D6C8A13");
#define CLSID_TribeShellReceiver __uuidof(TribeShellReceiver)
