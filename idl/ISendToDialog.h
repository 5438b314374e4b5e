// The send-to dialog of the chat side: the user names someone to chat with. A new object on every
// creation (IZqCore::CreateInstance); GUI thread only.
#pragma once
#include "platform/com/comip.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/ui/uiinterfaces.h"

struct ISendToDialog : IUnknown {
  // Runs the dialog modally, owned by parent when it is given, else by the window owner; initId
  // (null or empty: none) is shown as the initial contact id. Returns when the dialog closes.
  virtual HRESULT ShowModal(IUIComponent* parent, HWND owner, BSTR initId) = 0;
};
QX_DEFINE_IID(ISendToDialog, "B7E3A915-2C64-4D0F-8E1A-5F9C3B7D2E48");
#define IID_ISendToDialog __uuidof(ISendToDialog)
_COM_SMARTPTR_TYPEDEF(ISendToDialog, __uuidof(ISendToDialog));

struct SendToSomePerson;
QX_DEFINE_IID(SendToSomePerson, "4D8C1F6A-9B2E-4A73-B5D0-E6F1A2C3B859");
#define CLSID_SendToSomePerson __uuidof(SendToSomePerson)
