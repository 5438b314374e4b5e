// The secure-input library "Private.dll": it lives in the version directory of an installation
// that ships it (none does by default; tests put a stand-in there) and hands out its secure-input
// object through the export "GetPrivateObject". Its password edit control is reached through the
// UI framework's "secureedit" components, not through this object.
#pragma once
#include "platform/com/unknwn.h"

struct IPrivate : IUnknown {};
QX_DEFINE_IID(IPrivate, "7C4A1E52-3B0D-4F8E-9A61-2D5B8E0C4F17");

// The export: S_OK with one reference in *object, or a failure and null.
typedef HRESULT (*PFN_GetPrivateObject)(IPrivate** object);
#define QX_PRIVATE_LIBRARY L"Private.dll"
#define QX_PRIVATE_EXPORT "GetPrivateObject"
