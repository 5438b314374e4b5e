// The manager's shell commands: registered and announced at the IM login, removed by the logout
// reset. Sending a message (with the real-id lookup), a file (with contact selection), reports,
// the anti-spam list, the info tab, system settings and the chat history.
#include <boost/intrusive_ptr.hpp>
#include <cstdlib>

#include "ChatDlgMgr/ChatDlgMgrInternal.h"
#include "core/BusMessages.h"
#include "core/GuiThread.h"
#include "core/MessageHelpers.h"
#include "core/Options.h"
#include "core/ServiceHelpers.h"
#include "core/TextHelpers.h"
#include "core/UiText.h"
#include "core/UrlHelpers.h"
#include "platform/base/guid.h"
#include "platform/services/httpdownloader.h"
#include "platform/services/imcu.h"
#include "platform/services/shellwindows.h"
#include "platform/services/systemsetting.h"
#include "platform/ui/winuser.h"
#include "platform/win/files.h"

_COM_SMARTPTR_TYPEDEF(ISystemSettingAdapter, __uuidof(ISystemSettingAdapter));
_COM_SMARTPTR_TYPEDEF(IChatLogDBService, __uuidof(IChatLogDBService));
_COM_SMARTPTR_TYPEDEF(ISelectWndService, __uuidof(ISelectWndService));

using namespace chatdlg;

namespace {

// The notify prefix is shared by all the command names below. LogoutReset spells the same text out
// again, so a change here must be made there too or the handlers stay registered.
constexpr wchar_t kShellNotify[] = L"im.biz.cmddisp.shellnotify";
constexpr wchar_t kReady4Shell[] = L"im.biz.cmddisp.ready4shell";
constexpr wchar_t kSelContacts[] = L"ui.multiselmgr.selcontacts";
constexpr wchar_t kSelClosed[] = L"ui.multiselmgr.closed";
// A real-id answer is read no further than this.
constexpr int kMaxRealCidAnswer = 64 * 1024;

// Turns a null smart pointer into a _com_error, so that a call which succeeded without giving an
// object ends in the same catch block as a failed one.
template <class P>
void NeedObject(const P& p) {
  if (!p) throw _com_error(E_POINTER);
}

CString ShellName(const wchar_t* verb) { return CString(kShellNotify) + verb; }

// Gives back the request id at the end of a selection message name: "ui.multiselmgr.closed.X"
// yields "X". It relies on the id holding no dot itself; a name without a dot is returned whole.
CString LastPart(const CString& name) {
  const int dot = name.ReverseFind(L'.');
  return dot < 0 ? name : name.Mid(dot + 1);
}

struct SettingsPage {
  const wchar_t* key;
  LONG index;
};
// The keys name UI texts, and a command is matched against the loaded text, not the key. Several
// texts may lead to one tab, as index 4 does here; the first match in table order wins.
constexpr SettingsPage kSettingsPages[] = {
    {L"shl_system_setings_sysbase_normal", 0},        {L"shl_system_setings_im", 4},
    {L"shl_system_setings_syschat_avsetting", 5},     {L"shl_system_setings_syschat_msgremind", 6},
    {L"shl_system_setings_chat_history", 4},          {L"shl_system_setings_file_trans", 7},
    {L"shl_system_setings_sysself_signname", 9},      {L"shl_system_setings_sysself_hotkey", 10},
    {L"shl_system_setings_syssafe_untiharry", 11},    {L"shl_system_setings_syssafe_check", 12},
    {L"shl_system_setings_syssafe_password", 13},     {L"shl_system_setings_syseservice_setting", 14},
    {L"shl_system_setings_syseservice_autoreply", 15},
};

// A template holding exactly two "%s" and no other conversion ("%%" is a percent sign).
bool IsTwoTextTemplate(const CString& t) {
  // The template comes from configuration and is used as a format string with two text arguments,
  // so any other conversion would read arguments that were not passed. A literal escape such as
  // "%20" is refused as well, because '2' is not 's'; it has to be written "%%20".
  int texts = 0;
  for (int i = 0; i < t.GetLength(); ++i) {
    if (t[i] != L'%') continue;
    if (i + 1 >= t.GetLength()) return false;
    // Both characters of the pair are skipped, so the 's' in "%%s" is plain text and does not
    // count as a placeholder.
    if (t[i + 1] == L'%') {
      ++i;
      continue;
    }
    if (t[i + 1] != L's') return false;
    ++texts;
    ++i;
  }
  return texts == 2;
}

// The real id between "realcid='" and the next "'"; empty when either is missing.
CString RealCidOf(const CString& answer) {
  static const wchar_t kMarker[] = L"realcid='";
  const int at = answer.Find(kMarker);
  if (at < 0) return CString();
  // The marker is 9 characters long. In "ok: realcid='u7';" it is found at 4, so the id starts at
  // 13, the closing quote is at 15 and Mid(13, 2) gives "u7".
  const int start = at + static_cast<int>(wcslen(kMarker));
  const int end = answer.Find(L'\'', start);
  if (end < 0) return CString();
  return answer.Mid(start, end - start);
}

}  // namespace

// ---- registration -------------------------------------------------------------------------------

void CChatDlgMgr::RegisterShellCommands() {
  // Each name added here has its counterpart in LogoutReset. A command added to only one of the
  // two lists would either outlive the logout or be removed without ever having been registered.
  AddRegisterMessage(ShellName(L".zorim.sendmsg"), &CChatDlgMgr::OnShellSendMsg, 3, true);
  AddRegisterMessage(ShellName(L".zorim.send_file"), &CChatDlgMgr::OnShellSendFile, 3, true);
  AddRegisterMessage(ShellName(L".zorim.open_system_settings"), &CChatDlgMgr::OnShellOpenSystemSettings, 3, true);
  AddRegisterMessage(ShellName(L".zorim.view_chat_history"), &CChatDlgMgr::OnShellViewChatHistory, 3, true);
  AddRegisterMessage(ShellName(L".zorim.add_into_anti_spam"), &CChatDlgMgr::OnShellAddIntoAntiSpam, 3, true);
  AddRegisterMessage(ShellName(L".zorim.report_to_message"), &CChatDlgMgr::OnShellReportToMessage, 3, true);
  CString infoTab;
  infoTab.Format(L"%s.zorim.infotabchanged", kShellNotify);
  AddRegisterMessage(infoTab, &CChatDlgMgr::OnShellInfoTabChanged, 3, true);
  AddRegisterMessage(L"im.ui.chat_adapter.offline_file_received", &CChatDlgMgr::OnChatAdapterOfflineFileReceived, 3,
                     true);
  // Announced only after the handlers are in place, so that a command sent in answer finds its
  // handler. Each post has its own try block: one failure is logged and the remaining verbs are
  // still announced.
  for (const wchar_t* verb : {L".zorim.view_chat_history", L".zorim.sendmsg", L".zorim.invite",
                              L".zorim.chatdlg_nonavigate"}) {
    try {
      PostOnBus(CString(kReady4Shell) + verb, nullptr);
    } catch (const _com_error& e) {
      LogWrite(Log(), 4, L"CChatDlgMgr ready4shell%s failed!hr:%x", verb, e.Error());
    }
  }
}

// ---- send message ---------------------------------------------------------------------------------

void CChatDlgMgr::OnShellSendMsg(const _bstr_t&, IUnknownPtr param) {
  // Opens the chat by one of two routes. Normally the record is turned into a chat-open parameter
  // and handed to GetChatDialog at once; with fenliu "1" it is parked in m_sendMsgParam and the id
  // is looked up first on the GUI thread. A command without touid is dropped.
  try {
    ShellSendMsgParam cmd;
    ThrowIfFailed(ReadRecordFromParam(param, cmd));
    if (cmd.touid.IsEmpty()) return;
    ChatDlgCreateParam request;
    request.strContactID = cmd.touid;
    request.gid = cmd.gid;
    request.url1 = cmd.url1;
    request.url2 = cmd.url2;
    request.strFromSite = cmd.portalid;
    request.itemsID = cmd.itemsid;
    request.self = cmd.self;
    // An empty tabid leaves iTabID at -1, which means no tab is selected. Text that does not start
    // with a number becomes 0, not -1, because that is what atoi returns.
    if (!cmd.tabid.IsEmpty()) request.iTabID = std::atoi(WideToNarrow(cmd.tabid, CP_ACP).c_str());
    if (cmd.fenliu == L"1") {
      // The lock covers the write to m_sendMsgParam, which GetRealSendImMsgCIdProCSite reads and
      // changes under the same lock.
      CAutoLock lock(m_csSendMsgParam);
      m_sendMsgParam = request;
      // The extra reference is captured by the lambda and keeps the manager alive until the GUI
      // thread has run it; the raw this pointer alone would not.
      boost::intrusive_ptr<CBusMsgHandlerBase> hold(this);
      RunOnGuiThread([this, hold] { GetRealSendImMsgCIdProCSite(); });
      return;
    }
    IXParamPtr tree = MakeRecordXParam(request);
    IUnknownPtr dialog;
    ThrowIfFailed(GetChatDialog(_bstr_t(static_cast<const wchar_t*>(cmd.touid)), 0, VARIANT_FALSE,
                                tree.GetInterfacePtr(), VARIANT_TRUE, &dialog, VARIANT_TRUE, 0));
  } catch (const _com_error&) {
  }
}

// Asks the configured address for the real id behind the parked contact, then opens the chat with
// it. An answer without an id falls back to the contact as given, while a missing address, a
// missing user or a failed request ends the attempt without opening a dialog.
void CChatDlgMgr::GetRealSendImMsgCIdProCSite() {
  CAutoLock lock(m_csSendMsgParam);
  CString url;
  try {
    url = GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"get_real_cid_url"));
  } catch (const _com_error&) {
    LogWrite(Log(), 4, L"CChatDlgMgr::GetRealSendImMsgCIdProCSite Construction failed");
    return;
  }
  if (url.IsEmpty()) return;
  if (!IsTwoTextTemplate(url)) {
    LogWrite(Log(), 4, L"CChatDlgMgr::GetRealSendImMsgCIdProCSite get_real_cid_url refused: not two %%s");
    return;
  }
  // Only the part before the first colon is looked up: "shop:anna" is sent as "shop". The full
  // contact is kept, because it is the fallback when the answer names no id.
  const CString contact = m_sendMsgParam.strContactID;
  const int colon = contact.Find(L':');
  const CString mainId = colon < 0 ? contact : contact.Left(colon);
  CString user;
  if (FAILED(IMCU_GetCurrentUserID(user)) || user.IsEmpty()) return;
  CString address;
  // Both values are encoded in code page 936 before they are inserted. Their percent signs do no
  // harm to Format, since they arrive as arguments and not as part of the template.
  address.Format(url, static_cast<const wchar_t*>(UrlEncode(user, 936)),
                 static_cast<const wchar_t*>(UrlEncode(mainId, 936)));
  IHttpRequest* http = nullptr;
  if (FAILED(ZqCreateInstance(GetCorePtr(), CLSID_HttpDownloader, nullptr, __uuidof(IHttpRequest), &http)) || !http)
    return;
  BSTR response = nullptr;
  _bstr_t a(static_cast<const wchar_t*>(address)), header(L"Content-Type: application/x-www-form-urlencoded");
  const HRESULT hr = http->SendRequest(a.GetBSTR(), header.GetBSTR(), 0, 0, &response);
  http->Release();
  // The response string is taken over before hr is tested, so text that came with a failed request
  // is handed over too and not left behind by the early return.
  CString answer = TakeBstr(response);
  if (FAILED(hr)) return;
  // An id whose closing quote lies beyond the first 65536 characters is treated as missing, and
  // the fallback below applies.
  if (answer.GetLength() > kMaxRealCidAnswer) answer = answer.Left(kMaxRealCidAnswer);
  CString real = RealCidOf(answer);
  if (real.IsEmpty()) real = contact;
  if (real.IsEmpty()) return;
  try {
    // The record and the first argument of GetChatDialog must name the same contact, so the real
    // id replaces the parked one before the tree is built.
    m_sendMsgParam.strContactID = real;
    IXParamPtr tree = MakeRecordXParam(m_sendMsgParam);
    IUnknownPtr dialog;
    ThrowIfFailed(GetChatDialog(_bstr_t(static_cast<const wchar_t*>(real)), 0, VARIANT_FALSE, tree.GetInterfacePtr(),
                                VARIANT_TRUE, &dialog, VARIANT_TRUE, 0));
  } catch (const _com_error&) {
  }
}

// ---- system settings and chat history -------------------------------------------------------------

void CChatDlgMgr::OnShellOpenSystemSettings(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) {
    LogWrite(Log(), 4, L"OnShellOpenSystemSettings: pParam == NULL");
    return;
  }
  CString page;
  try {
    _variant_t v = GetXParamValueAs(tree, L"page", VT_BSTR);
    // A value of another type or a null string is raised as an error here, so that it shares the
    // log line and return of a failed read.
    if (v.vt != VT_BSTR || !v.bstrVal) throw _com_error(E_FAIL);
    page = v.bstrVal;
  } catch (const _com_error& e) {
    LogWrite(Log(), 4, L"OnShellOpenSystemSettings: cannot get page.hr:%x", e.Error());
    return;
  }
  for (const SettingsPage& p : kSettingsPages) {
    // The page is identified by its displayed text, so the match depends on the UI texts loaded at
    // the moment. A page that matches no entry opens nothing.
    if (LoadUiTextOrEmpty(_bstr_t(p.key)) == page) {
      OpenSystemSettingsPage(p.index);
      return;
    }
  }
}

void CChatDlgMgr::OpenSystemSettingsPage(LONG page) { OpenSystemSettingsWindow(page); }

void OpenSystemSettingsWindow(LONG page) {
  VARIANT_BOOL existed = VARIANT_FALSE;
  ISystemSettingAdapterPtr window;
  if (FAILED(GetOrCreateCoreObject(&existed, &window, CLSID_SystemSettingAdapter, _bstr_t(L"SystemSettingAdapter"))) ||
      !window)
    return;
  // The tab and the login flag are set before the window is shown, for a new window and an
  // existing one alike; only the show call differs.
  window->SetTabIndex(page);
  window->SetIsLogin(VARIANT_TRUE);
  if (existed != VARIANT_FALSE)
    window->ShowExisting();
  else
    window->ShowNew();
}

void CChatDlgMgr::OnShellViewChatHistory(const _bstr_t&, IUnknownPtr param) {
  ShellViewHistoryParam cmd;
  if (FAILED(ReadRecordFromParam(param, cmd))) return;
  OpenChatLog(cmd.cid, nullptr);
}

HRESULT CChatDlgMgr::OpenChatLog(const CString& conversationId, const wchar_t* second) {
  // A nonzero answer leaves the history closed but still returns S_OK, so a caller cannot tell
  // from the result whether a window was opened.
  if (IsAlertAutoImportDB() != 0) return S_OK;
  try {
    VARIANT_BOOL existed = VARIANT_FALSE;
    IChatLogDBServicePtr history;
    ThrowIfFailed(GetOrCreateCoreObject(&existed, &history, __uuidof(ChatLogDBService), _bstr_t(L"")));
    NeedObject(history);
    _bstr_t id(static_cast<const wchar_t*>(conversationId));
    // A null second stays a null BSTR, whereas an empty conversation id is passed as a zero-length
    // string.
    _bstr_t other(second);
    // An existing window only needs to be shown. A new one has to have its adapter registered
    // before OpenHistory is called on it.
    if (existed != VARIANT_FALSE) {
      ThrowIfFailed(history->ShowWindow());
    } else {
      IUIAdapterPtr adapter = AdapterOf(history);
      NeedObject(adapter);
      ThrowIfFailed(adapter->RegisterAdapter(nullptr));
    }
    HRESULT hr = history->OpenHistory(id.GetBSTR(), other.GetBSTR());
    ThrowIfFailed(hr);
    return hr;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

// ---- report, anti-spam, info tab ----------------------------------------------------------------------

void CChatDlgMgr::OnShellReportToMessage(const _bstr_t&, IUnknownPtr param) {
  ShellReportMsgParam cmd;
  if (FAILED(ReadRecordFromParam(param, cmd))) return;
  if (cmd.uid != m_strCurrentUserId) return;
  // The original parameter is passed on rather than the parsed record; cmd serves only to check
  // the user and to find the dialog.
  CallMethodIfDialogOpen(cmd.cid, L"ReportToMessage", param);
}

void CChatDlgMgr::OnShellAddIntoAntiSpam(const _bstr_t&, IUnknownPtr param) {
  ShellReportMsgParam cmd;
  if (FAILED(ReadRecordFromParam(param, cmd))) return;
  // LogoutReset empties m_strCurrentUserId, and without the first test a command with no uid would
  // compare equal to it while nobody is logged in.
  if (cmd.uid.IsEmpty() || cmd.uid != m_strCurrentUserId) return;
  CallMethodIfDialogOpen(cmd.cid, L"AddIntoAntiSpam", param);
}

void CChatDlgMgr::OnShellInfoTabChanged(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) {
    LogWrite(Log(), 4, L"OnShellInfoTabChanged: pParam == NULL");
    return;
  }
  // Only touid is read here, to find the dialog. The whole tree is forwarded, so the dialog can
  // read the other fields itself.
  const CString touid = GetXParamStringOrEmpty(tree, L"touid");
  if (touid.IsEmpty()) {
    LogWrite(Log(), 4, L"OnShellInfoTabChanged: cannot get touid.");
    return;
  }
  CallMethodIfDialogOpen(touid, L"InfoTabChanged", tree.GetInterfacePtr());
}

// ---- sending a file ---------------------------------------------------------------------------------

namespace {
// An existing file that is no folder.
bool IsSendableFile(const CString& path) {
  if (path.IsEmpty()) return false;
  const DWORD attributes = GetFileAttributesW(path);
  // The invalid value has all bits set, so it is tested first. It also covers a path that exists
  // but whose attributes cannot be read.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

// With a target the file goes straight to that contact's dialog. Without one the user picks the
// contacts in a selection window, and OnSelContacts continues from there.
void CChatDlgMgr::OnShellSendFile(const _bstr_t&, IUnknownPtr param) {
  try {
    ShellSendFileParam cmd;
    if (FAILED(ReadRecordFromParam(param, cmd))) return;
    if (cmd.target_id.IsEmpty()) {
      SelectContactsForFile(cmd.file);
      return;
    }
    IUserIdObjectPtr id = CreateUserIdObject(_bstr_t(static_cast<const wchar_t*>(cmd.target_id)));
    VARIANT_BOOL valid = VARIANT_FALSE;
    // The test is for VARIANT_TRUE itself, so any other nonzero value is refused as well.
    if (FAILED(id->IsValid(&valid)) || valid != VARIANT_TRUE) return;
    // An outside command names the path: it is checked as the selection flow checks it.
    if (!IsSendableFile(cmd.file)) return;
    OpenSendFileDialog(cmd.target_id, cmd.file);
  } catch (const _com_error&) {
  }
}

// Starts one selection under a fresh GUID. The id names the window, ends both message names and is
// stored with the path, so several selections can be open at once and each answer finds its own
// file.
void CChatDlgMgr::SelectContactsForFile(const CString& path) {
  if (!IsSendableFile(path)) return;
  GuidHolder guid;
  guid.failure = CoCreateGuid(&guid.guid);
  const CString id = GuidToString(guid);
  AddRegisterMessage(CString(kSelContacts) + L"." + id, &CChatDlgMgr::OnSelContacts, 3, true);
  AddRegisterMessage(CString(kSelClosed) + L"." + id, &CChatDlgMgr::OnSelectWindowClosed, 3, true);
  OpenSelectWindow(id, 20);
  // The path comes first and the id second; TakeSelectRequest and LogoutReset rely on this order.
  m_vecSelectRequests.emplace_back(path, id);
}

void CChatDlgMgr::OpenSelectWindow(const CString& requestId, LONG number) {
  try {
    const _bstr_t name(static_cast<const wchar_t*>(requestId));
    VARIANT_BOOL existed = VARIANT_FALSE;
    // Asked before the instance is fetched, because afterwards an object is there in both cases
    // and a new window could not be told from an old one.
    ThrowIfFailed(HasCoreObject(__uuidof(SelectWndService), name, &existed));
    ISelectWndServicePtr window;
    ThrowIfFailed(ZqGetInstance(GetCorePtr(), __uuidof(SelectWndService), name, __uuidof(ISelectWndService), &window));
    NeedObject(window);
    IUIAdapterPtr adapter = AdapterOf(window);
    NeedObject(adapter);
    if (existed != VARIANT_FALSE) {
      adapter->BringUIComponentToTop();
      window->SetNumber(number);
      return;
    }
    IXParamPtr registration;
    ThrowIfFailed(CreateXParamObject(&registration));
    PutXParamValue(registration, L"SelectOKCaption", _variant_t(static_cast<const wchar_t*>(LoadUiText(_bstr_t(L"OK")))));
    PutXParamValue(registration, L"GPAdapterRectName", _variant_t(L"im.ui.chatdlgmgr.selectwnd."));
    adapter->RegisterAdapter(registration);
    LONG x = 0, y = 0, width = 0, height = 0;
    if (FAILED(adapter->GetUIComponentRect(&x, &y, &width, &height))) return;
    // Centres the window on the primary screen: at 1920 by 1080, a window of 600 by 480 is placed
    // at x = 660 and y = 300.
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    MultiSelContactsParam empty;
    // The suffix carries the request id to the window; the handlers registered in
    // SelectContactsForFile listen on names that end with it.
    empty.m_suffixId = requestId;
    IXParamPtr tree = MakeRecordXParam(empty);
    window->CreateAndShow(tree, x, y, -1, -1, 0);
    window->SetNumber(number);
  } catch (const _com_error&) {
  }
}

// Finds the path belonging to the id at the end of the message name and removes the entry, so a
// request yields its path once. An unknown id gives an empty string.
CString CChatDlgMgr::TakeSelectRequest(const CString& messageName) {
  const CString id = LastPart(messageName);
  for (auto it = m_vecSelectRequests.begin(); it != m_vecSelectRequests.end(); ++it) {
    if (it->second != id) continue;
    CString path = it->first;
    m_vecSelectRequests.erase(it);
    return path;
  }
  return CString();
}

void CChatDlgMgr::OnSelContacts(const _bstr_t& msg, IUnknownPtr param) {
  // An empty _bstr_t may convert to a null pointer, so the length is tested first.
  const CString name = msg.length() ? static_cast<const wchar_t*>(msg) : L"";
  const CString path = TakeSelectRequest(name);
  MultiSelContactsParam result;
  if (FAILED(ReadRecordFromParam(param, result))) return;
  // The result of each send is ignored, so a contact whose dialog cannot be opened does not stop
  // the others.
  for (const CString& id : result.m_ids) OpenSendFileDialog(id, path);
}

void CChatDlgMgr::OnSelectWindowClosed(const _bstr_t& msg, IUnknownPtr) {
  const CString name = msg.length() ? static_cast<const wchar_t*>(msg) : L"";
  // The returned path is not needed; the call drops a request that is still waiting because no
  // contact was chosen.
  TakeSelectRequest(name);
  RemoveRegisteredMessage(name);
  // Both registrations of the request end here. The closed message arrives under its own full
  // name, while the selection message's name is rebuilt from the id.
  RemoveRegisteredMessage(CString(kSelContacts) + L"." + LastPart(name));
}

HRESULT CChatDlgMgr::OpenSendFileDialog(const CString& contactId, const CString& path) {
  ChatOpenRequest request(contactId);
  IUIAdapterPtr adapter;
  HRESULT hr = OpenChatDialogByRequest(request, adapter);
  // Success without an adapter is reported as E_FAIL, so S_OK is never returned when there was no
  // dialog to receive the file.
  if (FAILED(hr) || !adapter) return FAILED(hr) ? hr : E_FAIL;
  try {
    SendFileDlgParam file;
    file.m_strPathFile = path;
    file.m_bShowSelectSendType = 0;
    file.m_strContactID = contactId;
    IXParamPtr tree = MakeRecordXParam(file);
    return CallNamed(adapter, L"SendFile", tree.GetInterfacePtr());
  } catch (const _com_error& e) {
    return e.Error();
  }
}
