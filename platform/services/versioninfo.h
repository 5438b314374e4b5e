// Version information of the installation, from "DedUdiderivo.ini" in the executable's folder:
// [Common] Version is the version folder name and the client version text; other values by name
// come from its section [VersionInfo] (empty when absent).
#pragma once
#include <optional>
#include <string>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IVersionInfoService : IUnknown {
  virtual HRESULT GetVersionFolderName(BSTR* name) = 0;
  virtual HRESULT GetVersion(BSTR* version) = 0;
  // Slots no caller of this client uses; they answer E_NOTIMPL.
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  // Slot 12. S_FALSE with an empty text for a name the installation does not set.
  virtual HRESULT GetValue(LPCOLESTR name, BSTR* value) = 0;
};
QX_DEFINE_IID(IVersionInfoService, "A7D78D80-811A-4F82-8C4A-E1D86E3C8F31");

struct VersionInfoService;
QX_DEFINE_IID(VersionInfoService, "EE48C3F1-A75F-4241-BCC0-1E735C546A3F");
#define CLSID_VersionInfoService __uuidof(VersionInfoService)
