/*
 * Answers shell commands that arrive on the bus under one shared name prefix and turns them into
 * calls on the tribe services, the settings window or the bus itself. RegisterBusMessages ties
 * each verb to a handler, and AnnounceTribeShellCommands posts one ready message per verb. A
 * handler runs its body inside Handle, reads its values from the command's parameter tree through
 * Arg, and only then acts. A value that Arg must have but cannot read raises a COM error, which
 * Handle swallows, so the command ends without a reply. The handlers keep nothing between
 * commands.
 */
#include "ChatDlgMgr/TribeShellReceiver.h"

#include "ChatDlgMgr/ChatDlgMgr.h"
#include "ChatDlgMgr/TribeProtocolMgr.h"
#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/MessageHelpers.h"
#include "core/Options.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/base/codepage.h"
#include "platform/services/tribeservices.h"
#include "platform/services/tribestore.h"
#include "platform/ui/uibase.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"TribeShell");

_COM_SMARTPTR_TYPEDEF(ITribeSettingWnd, __uuidof(ITribeSettingWnd));
_COM_SMARTPTR_TYPEDEF(ITribeProtocolService, __uuidof(ITribeProtocolService));

namespace {

// Ends in a dot because the verbs in RegisterBusMessages have none: "tribejoin" becomes
// "im.biz.cmddisp.shellnotify.zorim.tribejoin".
constexpr const wchar_t kShellPrefix[] = L"im.biz.cmddisp.shellnotify.zorim.";

// One named value of the command's tree. A required read that fails, or a strict read that gives
// anything but S_OK, raises (the handler ends); an unchecked read gives what was read.
enum class Read { kRequired, kStrict, kUnchecked };
// A parameter without a tree counts as E_POINTER: the required and strict modes raise it, while
// the unchecked mode returns empty text. The modes judge the result code alone, so a value that
// reads well but is empty passes all three.
CString Arg(IUnknown* param, const wchar_t* name, Read mode) {
  IXParamPtr tree = QueryXParam(param);
  BSTR value = nullptr;
  const HRESULT hr = tree ? tree->GetStringByName(name, &value) : E_POINTER;
  CString text = value ? value : L"";
  // Freed before the checks below, because either of them may throw and the string would then
  // leak. The text has already been copied.
  SysFreeString(value);
  if (mode == Read::kRequired && FAILED(hr)) throw zq::ComErrEx(hr);
  // S_FALSE is a success code, so a required read accepts it, but a strict read raises E_FAIL in
  // its place to give the exception a failure code.
  if (mode == Read::kStrict && hr != S_OK) throw zq::ComErrEx(FAILED(hr) ? hr : E_FAIL);
  return text;
}

// Gives null on anything but S_OK, other success codes included, so callers test the pointer.
ITribeSettingWndPtr TribeSettingWindow() {
  ITribeSettingWndPtr window;
  if (CreateCoreObjectTyped(&window, CLSID_TribeSettingWnd, _bstr_t(L"")) != S_OK) return nullptr;
  return window;
}

// Runs a handler body; what it raises ends it quietly.
template <class F>
void Handle(F body) {
  // Only COM errors end here; an exception of another type passes on to the caller.
  try {
    body();
  } catch (const _com_error&) {
  }
}

}  // namespace

void CTribeShellReceiver::RegisterBusMessages(BusBase& bus) {
  const struct {
    const wchar_t* verb;
    void (CTribeShellReceiver::*handler)(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*);
  } rows[] = {
      {L"tribesendmsg", &CTribeShellReceiver::OnTribeSendMsg},   {L"tribejoin", &CTribeShellReceiver::OnTribeJoin},
      {L"tribeshowmgr", &CTribeShellReceiver::OnTribeShowMgr},   {L"tribeinfo", &CTribeShellReceiver::OnTribeInfo},
      {L"tribevisit", &CTribeShellReceiver::OnTribeVisit},       {L"tribeenable", &CTribeShellReceiver::OnTribeEnable},
      {L"tribesetting", &CTribeShellReceiver::OnTribeSetting},
      {L"tribeservicesize", &CTribeShellReceiver::OnTribeServiceSize},
  };
  for (const auto& row : rows) {
    const CString name = CString(kShellPrefix) + row.verb;
    bus.AddRegisterMessage(name.GetString(), row.handler, 3, true);
  }
}

HRESULT CreateTribeShellReceiverObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CTribeShellReceiver>(outer, riid, ppv);
}

HRESULT CTribeShellReceiver::AnnounceTribeShellCommands() {
  // These verbs carry their own leading dot because the base name they are added to has none:
  // "im.biz.cmddisp.ready4shell" and ".zorim.tribejoin".
  static const wchar_t* const kVerbs[] = {L".zorim.tribesendmsg", L".zorim.tribejoin",    L".zorim.tribeshowmgr",
                                          L".zorim.tribeinfo",    L".zorim.tribevisit",   L".zorim.tribeselkey",
                                          L".zorim.tribeenable",  L".zorim.tribesetting", L".zorim.tribeservicesize"};
  for (const wchar_t* verb : kVerbs) {
    // The try block sits inside the loop so that one failed post is logged and the remaining verbs
    // are still announced. The method returns S_OK either way.
    try {
      PostOnDefaultBus(_bstr_t((CString(L"im.biz.cmddisp.ready4shell") + verb).GetString()));
    } catch (const _com_error& e) {
      LogWrite(g_log, 4, L"AnnounceTribeShellCommands %s failed!hr:%x", verb, e.Error());
    }
  }
  return S_OK;
}

HRESULT OpenTribeChatWithTab(const CString& tribeId, const CString& tabId) {
  TribeChatOpenParam param(tribeId);
  param.tabId = tabId;
  param.bMinimize = 0;
  param.nEServiceLeftTab = 0;
  param.nUnreadCount = -1;
  return OpenTribeChatDlgByParam(param);
}

LONG TribeManagePageIndex(const CString& page) {
  static const wchar_t* const kPages[] = {L"base", L"member", L"private", L"safe", L"blacklst"};
  // The position in kPages is the index handed to the settings window, so the order must stay:
  // "safe" and "SAFE" both give 3. The bound 5 is the array's length and has to change with it.
  for (LONG i = 0; i < 5; ++i)
    if (page.CompareNoCase(kPages[i]) == 0) return i;
  return -1;
}

// The same form as a subscription name's.
CString BuildSuffixedName(const CString& prefix, const CString& suffix) { return BuildSubscriptionName(prefix, suffix); }

void CTribeShellReceiver::OnTribeSendMsg(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  Handle([&] {
    const CString tribeId = Arg(param, L"tribeid", Read::kRequired);
    const CString tabId = Arg(param, L"tabid", Read::kUnchecked);
    // The tab is optional: a missing or empty "tabid" opens the chat without choosing one.
    if (!tabId.IsEmpty())
      OpenTribeChatWithTab(tribeId, tabId);
    else
      OpenTribeChatDlg(tribeId);
  });
}

void CTribeShellReceiver::OnTribeJoin(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  Handle([&] {
    const CString tribeId = Arg(param, L"tribeid", Read::kRequired);
    auto tribes = GetDefaultService<ITribeServicePtr>(CLSID_TribeService);
    if (!tribes) return;
    tribes->JoinTribe(_bstr_t(tribeId.GetString()), 0, _bstr_t(L""));
  });
}

void CTribeShellReceiver::OnTribeShowMgr(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  Handle([&] {
    const CString tribeId = Arg(param, L"tribeid", Read::kStrict);
    const CString page = Arg(param, L"page", Read::kStrict);
    ITribeSettingWndPtr window = TribeSettingWindow();
    if (!window) return;
    // The page is checked after the window object is obtained, so an unknown page name still
    // creates that object but shows nothing.
    const LONG index = TribeManagePageIndex(page);
    if (index < 0) return;
    window->ShowTribeManagePage(_bstr_t(tribeId.GetString()), index, _bstr_t(L""));
  });
}

void CTribeShellReceiver::OnTribeInfo(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  Handle([&] {
    // All three reads are strict, so a command lacking the name or the extension shows nothing,
    // even when the id is good.
    const CString tribeId = Arg(param, L"tribeid", Read::kStrict);
    const CString name = Arg(param, L"tribename", Read::kStrict);
    const CString extension = Arg(param, L"tribeext", Read::kStrict);
    ITribeSettingWndPtr window = TribeSettingWindow();
    if (!window) return;
    window->ShowTribeInfo(_bstr_t(tribeId.GetString()), _bstr_t(name.GetString()), _bstr_t(extension.GetString()));
  });
}

void CTribeShellReceiver::OnTribeVisit(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  Handle([&] {
    const CString tribeId = Arg(param, L"tribeid", Read::kRequired);
    auto tribes = GetDefaultService<ITribeServicePtr>(CLSID_TribeService);
    if (!tribes) return;
    ITribePtr tribe;
    _bstr_t id(tribeId.GetString());
    // Only the success of the lookup matters, not the object it fills: a tribe the service can
    // supply opens as a chat, and any other is visited.
    if (SUCCEEDED(tribes->GetTribeInfo(id, &tribe)))
      OpenTribeChatDlg(tribeId);
    else
      tribes->VisitTribe(id);
  });
}

void CTribeShellReceiver::OnTribeEnable(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  Handle([&] {
    // A command without the id means the tribe at hand, as an empty id does.
    CString tribeId = Arg(param, L"tribeid", Read::kUnchecked);
    ITribeProtocolServicePtr protocol;
    // The service is obtained before the id is settled, so without it the handler ends here and
    // the error box below does not appear.
    ThrowIfFailed(GetDefaultInstance(__uuidof(TribeProtocolService), &protocol));
    if (!protocol) throw zq::ComErrEx(E_POINTER);
    if (tribeId.IsEmpty()) {
      if (auto tribes = GetDefaultService<ITribeServicePtr>(CLSID_TribeService)) {
        ITribePtr tribe;
        if (SUCCEEDED(tribes->QueryTribeObject(0, 0, &tribe)) && tribe) {
          TribeInfoRecord info;
          // The record holds the id as narrow text in code page 936 (GBK), hence the conversion.
          // If any step of this fallback fails, the id stays empty and the error box is shown.
          if (SUCCEEDED(tribe->FillTribeInfo(&info))) tribeId = qx::MultiByteToWide(936, info.text1).c_str();
        }
      }
    }
    if (!tribeId.IsEmpty()) {
      protocol->EnableTribe(_bstr_t(tribeId.GetString()), 0);
      return;
    }
    CUICallHelper::UIMessageBox(GetActiveWindow(), LoadUiTextString(L"tribe.enabletribe.error"),
                                LoadUiTextString(L"mainframetitle"), 0x10);
  });
}

void CTribeShellReceiver::OnTribeSetting(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  Handle([&] {
    const CString tribeId = Arg(param, L"tribeid", Read::kUnchecked);
    const CString page = Arg(param, L"page", Read::kUnchecked);
    // Only "invd", in any case, leads to the management page, at index 2, which is "private" in
    // TribeManagePageIndex. The return stands outside the inner if, so when the window cannot be
    // had, the system settings do not open instead.
    if (page.CompareNoCase(L"invd") == 0) {
      if (ITribeSettingWndPtr window = TribeSettingWindow())
        window->ShowTribeManagePage(_bstr_t(tribeId.GetString()), 2, _bstr_t(L""));
      return;
    }
    OpenSystemSettingsWindow(12);
  });
}

void CTribeShellReceiver::OnTribeServiceSize(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  Handle([&] {
    const CString tribeId = Arg(param, L"tribeid", Read::kRequired);
    // The id becomes part of the message name, so a subscriber can listen for one tribe: id "123"
    // gives "im.ui.tribe.setservicepagesize.MTIz". The command's own parameter object travels on
    // unchanged.
    const CString name = BuildSuffixedName(L"im.ui.tribe.setservicepagesize", tribeId);
    PostOnDefaultBus(_bstr_t(name.GetString()), param.GetInterfacePtr());
  });
}
