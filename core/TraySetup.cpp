/*
 * Stores the tray choice, derives it from the saved account's mode and acts on it.
 * ReadQXModeOfSavedUser supplies the mode for the notice text and for the value that
 * SaveTraySetupFromQXMode writes; RunTraySetupAction later receives that stored value. Failures
 * and COM exceptions in the option and mode reads become fixed fallback values, so callers need no
 * error path.
 */
#include "core/TraySetup.h"

#include "core/CoreAccess.h"
#include "core/MessageHelpers.h"
#include "core/Options.h"
#include "core/XParamHelpers.h"
#include "login/LoginRecords.h"
#include "mainframe/MainframeHelpers.h"
#include "platform/services/clientutils.h"
#include "platform/services/loginservice.h"
#include "platform/services/systemsetting.h"

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));
_COM_SMARTPTR_TYPEDEF(ISystemSettingAdapter, __uuidof(ISystemSettingAdapter));

namespace {
constexpr wchar_t kTraySetup[] = L"TraySetup";
}  // namespace

USHORT ReadTraySetup() {
  try {
    IOptionStorePtr store = GetOptionStore();
    if (!store) return 0;
    SHORT value = 0;
    if (FAILED(store->GetShort(kTraySetup, &value))) return 0;
    return static_cast<USHORT>(value);
  } catch (const _com_error&) {
    return 0;
  }
}

void WriteTraySetup(USHORT value) {
  try {
    IOptionStorePtr store = GetOptionStore();
    if (!store) return;
    store->SetShort(kTraySetup, static_cast<SHORT>(value));
    store->Commit(kTraySetup);
  } catch (const _com_error&) {
  }
}

USHORT ReadQXModeOfSavedUser() {
  try {
    ILoginServicePtr service;
    if (FAILED(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &service)) ||
        !service)
      return kNoQXMode;
    IXParamPtr tree;
    if (FAILED(service->GetCurrentSavedUser(&tree))) return kNoQXMode;
    SavedLoginUser user;
    ZqXParamToClass(tree.GetInterfacePtr(), user);
    // The mask turns a mode of -1 into 0xFFFF, which is kNoQXMode, so a record without a mode and
    // a failed read look the same to callers.
    return static_cast<USHORT>(user.bQXMode & 0xFFFF);
  } catch (const _com_error&) {
    return kNoQXMode;
  }
}

bool HasQXMode() { return ReadQXModeOfSavedUser() != kNoQXMode; }

void GetTraySetupMessageKey(CString& key) {
  // Any non-zero mode, kNoQXMode included, selects the text ending in 1.
  key = ReadQXModeOfSavedUser() != 0 ? L"SystemSetting.TraySetup.MessageContent.1"
                                     : L"SystemSetting.TraySetup.MessageContent.0";
}

void SaveTraySetupFromQXMode() {
  const USHORT mode = ReadQXModeOfSavedUser();
  // kNoQXMode falls to the last case and stores 1, the main window only.
  WriteTraySetup(mode == 0 ? 2 : mode == 1 ? 3 : 1);
}

void OpenTraySettings() {
  VARIANT_BOOL existed = VARIANT_FALSE;
  ISystemSettingAdapterPtr window;
  if (FAILED(GetOrCreateCoreObject(&existed, &window, CLSID_SystemSettingAdapter, _bstr_t(L"SystemSettingAdapter"))) ||
      !window)
    return;
  window->SetIsLogin(VARIANT_TRUE);
  // The existed flag, filled in by the lookup, decides between reusing the window and opening a
  // new one.
  if (existed != VARIANT_FALSE) {
    window->SetTabIndex(0);
    window->ShowExisting();
  } else {
    window->ShowNew();
  }
}

void RunTraySetupAction(USHORT value) {
  // 0 and 1 match neither branch, so nothing opens besides the main window.
  if (value == 2) {
    ShowPluginHomeWindow();
  } else if (value == 3 && VZCU_IsQXLogined()) {
    OpenChatDlg(CString());
  }
}
