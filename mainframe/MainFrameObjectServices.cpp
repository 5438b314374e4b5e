// The main frame object's small services: working set, system details, secure-input control, skin
// colour and transparency, remote-assistance notices and the unread lists.
#include <algorithm>
#include <climits>
#include <cwchar>

#include "core/BrowserHelpers.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Directories.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/ServiceHelpers.h"
#include "core/TimeHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "idl/IChatDialogMgr.h"
#include "mainframe/MainFrameObject.h"
#include "platform/services/framenotice.h"
#include "platform/services/imcu.h"
#include "platform/services/skinmanager.h"
#include "platform/services/tribeservices.h"
#include "platform/services/tribestore.h"
#include "platform/ui/uibase.h"
#include "platform/ui/winuser.h"
#include "platform/win/files.h"
#include "platform/win/profile.h"
#include "platform/win/psapi.h"
#include "platform/win/shell.h"
#include "platform/win/sysinfo.h"

QX_DEFINE_LOGGER(g_log, L"MainFrameObject");

_COM_SMARTPTR_TYPEDEF(ITribeSettingWnd, __uuidof(ITribeSettingWnd));
_COM_SMARTPTR_TYPEDEF(ITribeProtocolService, __uuidof(ITribeProtocolService));
_COM_SMARTPTR_TYPEDEF(ISkinTargetComponent, __uuidof(ISkinTargetComponent));
_COM_SMARTPTR_TYPEDEF(IMessageBoxService, __uuidof(IMessageBoxService));

namespace {
constexpr SIZE_T kMegabyte = 1024 * 1024;
constexpr wchar_t kSecureEditVersion[] = L"20131028164528_3.17.0.0";
constexpr wchar_t kZorImKey[] = L"Software\\ZorIM";

void SetBounds(HANDLE process, SIZE_T minimum, SIZE_T maximum) { SetProcessWorkingSetSize(process, minimum, maximum); }

// The instance of the class when the core holds one; never made here.
template <class Ptr>
Ptr ExistingInstance(REFCLSID clsid) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  try {
    if (FAILED(HasCoreObject(clsid, _bstr_t(L""), &exists)) || exists == VARIANT_FALSE) return Ptr();
  } catch (const _com_error&) {
    return Ptr();
  }
  return GetDefaultService<Ptr>(clsid);
}

// The leading decimal number of the text, as the C run-time's _wtoi reads it (0 for none).
int WToI(const CString& text) {
  const long long v = std::wcstoll(text.GetString(), nullptr, 10);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

bool IsLayerFile(const CString& path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

// ---- working set ------------------------------------------------------------------------------

void CMainFrameObject::TrimWorkingSet(float factor, UINT limitMb) {
  if (factor >= 1.0f) return;
  const SIZE_T limit = static_cast<SIZE_T>(limitMb) * kMegabyte;
  if (factor <= 0.0f) {
    if (HANDLE process = OpenProcess(PROCESS_SET_QUOTA, FALSE, GetCurrentProcessId())) {
      SetBounds(process, static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
      CloseHandle(process);
    }
    return;
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_SET_QUOTA, FALSE,
                               GetCurrentProcessId());
  if (!process) {
    if (HANDLE quota = OpenProcess(PROCESS_SET_QUOTA, FALSE, GetCurrentProcessId())) {
      SetBounds(quota, kMegabyte, limit);
      CloseHandle(quota);
    }
    return;
  }
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  if (!GetProcessMemoryInfo(process, &pmc, sizeof(pmc))) {
    SetBounds(process, kMegabyte, limit);
  } else if (pmc.WorkingSetSize >= limit) {
    const SIZE_T maximum = static_cast<SIZE_T>(static_cast<float>(pmc.WorkingSetSize) * factor);
    if (maximum < limit) {
      SetBounds(process, kMegabyte, limit);
    } else {
      SetBounds(process, maximum <= kMegabyte ? maximum / 2 : kMegabyte, maximum);
    }
  }
  CloseHandle(process);
}

void CMainFrameObject::ReduceWorkingSet() {
  int percent = 50;
  try {
    const CString path = GetConfigDir() + L"pws_per.xml";
    if (IsLayerFile(path)) {
      IXParamPtr tree = CreateIXParam();
      LoadXParamFile(tree, _bstr_t(path.GetString()));
      CString text;
      ZqXParamToClass(tree, text);
      if (!text.IsEmpty()) percent = WToI(text);
    }
  } catch (...) {
    // A damaged file leaves the percentage as it was.
  }
  if (percent == 0) percent = 50;
  TrimWorkingSet(static_cast<float>(percent) / 100.0f, 50);
}

void CMainFrameObject::ReduceWorkingSetIfIdle() {
  if (auto chats = GetDefaultService<IChatDialogMgrPtr>(CLSID_ChatDialogMgr)) {
    LONG count = 0;
    if (SUCCEEDED(chats->GetChatDlgCount(&count)) && count > 0) return;
  }
  ReduceWorkingSet();
}

// ---- weekly system details --------------------------------------------------------------------

void CMainFrameObject::RunSystemDetailStamp() {
  if (!IsLayerFile(GetVersionDir() + L"uac\\version_enable.xml")) {
    LogWrite(g_log, 0, L"version_enable.xml---------not enable, break");
    return;
  }
  CString user;
  IMCU_GetCurrentUserID(user);
  const CString before = IMCU_GetConfig(L"UAC_SysDeteil", L"");
  const __time64_t now = _time64(nullptr);
  const CString current = FormatTime64(now, L"%Y%m%d%H%M%S");
  LogWrite(g_log, 0, L"current user: %s ---------before time: %s", user.GetString(), before.GetString());
  LogWrite(g_log, 0, L"---------current time: %s", current.GetString());
  if (!before.IsEmpty()) {
    auto field = [&](int at, int length) { return WToI(before.Mid(at, length)); };
    const __time64_t last = MakeTime64(field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2), -1);
    const int64_t hours = (static_cast<int64_t>(now) - static_cast<int64_t>(last)) / 3600;
    if (hours < 168) return;
  }
  IMCU_SetConfig(L"UAC_SysDeteil", current);
  CollectSystemDetail();
}

void CMainFrameObject::CollectSystemDetail() {
  long major = 0, minor = 0;
  qx::win::KernelVersion(&major, &minor);
  CString os;
  os.Format(L"%ld.%ld", major, minor);
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof(memory);
  CString memoryMb;
  memoryMb.Format(L"%ld", GlobalMemoryStatusEx(&memory) ? static_cast<long>(memory.ullTotalPhys / kMegabyte) : 0L);
  CString screen;
  screen.Format(L"%d*%d", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  std::vector<CString> candidates;
  CString browser = FindBrowserExecutable(GetDefaultBrowserCommand(candidates));
  const int slash = browser.ReverseFind(L'\\');
  if (slash >= 0) browser = browser.Mid(slash + 1);
  if (browser.GetLength() > 4 && browser.Right(4).CompareNoCase(L".exe") == 0) browser = browser.Left(browser.GetLength() - 4);
  // Nothing here has a sound mixer to ask.
  LogWrite(g_log, 0, L"system detail: os %s memory %s screen %s browser %s microphone none", os.GetString(),
           memoryMb.GetString(), screen.GetString(), browser.GetString());
}

// ---- secure-input control ---------------------------------------------------------------------

bool CMainFrameObject::ReadRegString(HKEY root, const wchar_t* key, const wchar_t* name, CString& out) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  // 520 bytes first; a larger value is read again with the size it reports.
  std::vector<wchar_t> buffer(260);
  DWORD type = 0;
  DWORD bytes = qx::RegBufferBytes(buffer.size());
  LSTATUS status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
  if (status == ERROR_MORE_DATA) {
    buffer.assign(bytes / 2 + 1, L'\0');
    bytes = qx::RegBufferBytes(buffer.size());
    status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
  }
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS) return false;
  // Only a string that carries its terminator is read; anything else would be read past its end.
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % 2 != 0 || bytes == 0) return false;
  const size_t chars = qx::RegTextChars(buffer.data(), bytes);
  if (chars == 0 || chars > buffer.size() || buffer[chars - 1] != L'\0') return false;
  out = CString(buffer.data());
  return true;
}

bool CMainFrameObject::WriteRegString(HKEY root, const wchar_t* key, const wchar_t* name, const CString& text) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS) return false;
  const std::wstring value(text.GetString());
  const LSTATUS status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        qx::RegTextBytes(value));
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

CString CMainFrameObject::GetInstallVersionDir() {
  if (!m_strInstallVersionDir.IsEmpty()) return m_strInstallVersionDir;
  // Layer paths separate with either slash.
  auto lastSeparator = [](const CString& path) { return std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/')); };
  CString dir = GetModuleFilePath(nullptr);
  for (int cut = lastSeparator(dir); cut > 0; cut = lastSeparator(dir)) {
    dir = dir.Left(cut);
    // A folder others could write may hold a planted file: the search goes no higher.
    if (!qx::win::IsTrustedDirectory(std::wstring(dir.GetString()))) break;
    const CString ini = dir + L"\\DedUdiderivo.ini";
    if (!IsLayerFile(ini)) continue;
    wchar_t version[100] = {};
    GetPrivateProfileStringW(L"Common", L"Version", L"", version, 100, ini);
    m_strInstallVersionDir = version[0] ? dir + L"\\" + version + L"\\" : dir + L"\\";
    return m_strInstallVersionDir;
  }
  return CString();
}

void CMainFrameObject::UpdateSecureEditControl() {
  CString installed;
  if (!ReadRegString(HKEY_CURRENT_USER, kZorImKey, L"ZorEditVersion", installed)) installed.Empty();
  if (wcscmp(kSecureEditVersion, installed.GetString()) <= 0) return;
  const CString dir = GetInstallVersionDir();
  if (dir.IsEmpty()) return;
  const CString installer = dir + L"zoredit.exe";
  if (!IsLayerFile(installer)) return;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.lpFile = installer;
  info.lpParameters = L"/S";
  info.nShow = SW_HIDE;
  // Counted as installed only once the installer is on its way.
  if (ShellExecuteExW(&info)) WriteRegString(HKEY_CURRENT_USER, kZorImKey, L"ZorEditVersion", kSecureEditVersion);
}

// ---- skin colour and transparency -------------------------------------------------------------

HRESULT CMainFrameObject::ChangeSkinColor(ULONG color) {
  if (auto wnd = ExistingInstance<ITribeSettingWndPtr>(CLSID_TribeSettingWnd)) wnd->SetSkinColor(color);
  if (auto protocol = ExistingInstance<ITribeProtocolServicePtr>(__uuidof(TribeProtocolService)))
    protocol->SetSkinColor(color);
  if (auto receiver = ExistingInstance<ISkinColorReceiverPtr>(CLSID_SkinColorReceiver)) receiver->SetSkinColor(color);
  try {
    PostOnDefaultBus(_bstr_t(L"im.ui.SkinColorChanged"), MakeULongXParam(color));
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"CMainFrameObject::ChangeSkinColor post failed!hr:%x", e.Error());
  }
  ApplySkinColor(color);
  CUIEventBase::ChangeSkinColor(color);
  return S_OK;
}

void CMainFrameObject::ApplySkinColor(ULONG color) {
  if (auto target = ExistingInstance<ISkinTargetComponentPtr>(CLSID_SkinTargetComponent))
    target->SetSkinColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

void CMainFrameObject::SetFrameAlpha(BYTE alpha) {
  HWND hwnd = GetHwnd();
  if (!hwnd) return;
  LONG style = GetWindowLongW(hwnd, GWL_EXSTYLE);
  if (alpha == 255) {
    SetWindowLongW(hwnd, GWL_EXSTYLE, style & ~WS_EX_LAYERED);
    return;
  }
  SetWindowLongW(hwnd, GWL_EXSTYLE, style | WS_EX_LAYERED);
  SetLayeredWindowAttributes(hwnd, 0, alpha, LWA_ALPHA);
}

void CMainFrameObject::ApplySavedTransparency() {
  try {
    IOptionStorePtr settings = GetGlobalSettings();
    if (!settings) return;
    LONG value = 255;
    if (settings->GetInt(L"im.ui.main.transparence", &value) == S_OK) SetFrameAlpha(static_cast<BYTE>(value & 0xFF));
  } catch (const _com_error&) {
  }
}

void CMainFrameObject::OnTransparenceChange(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  try {
    _variant_t alpha;
    if (FAILED(tree->GetValueByName(L"Alpha", &alpha)) || alpha.vt == VT_EMPTY || alpha.vt == VT_NULL) return;
    alpha.ChangeType(VT_I4);
    SetFrameAlpha(static_cast<BYTE>(alpha.lVal & 0xFF));
  } catch (const _com_error&) {
    // No number: the window stays as it is.
  }
}

// ---- remote assistance ------------------------------------------------------------------------

void CMainFrameObject::ShowAssistNotice(IUnknownPtr param, const wchar_t* textKey, bool withName) {
  IXParamPtr tree = QueryXParam(param);
  const CString session = tree ? GetXParamStringOrEmpty(tree, L"SessionID") : CString();
  if (!session.IsEmpty() && m_bstrLastAssistSession.length() &&
      session == static_cast<const wchar_t*>(m_bstrLastAssistSession))
    return;
  m_bstrLastAssistSession = _bstr_t(session.GetString());
  CString text = LoadUiTextOrEmpty(_bstr_t(textKey));
  if (withName) text.Replace(L"xx", tree ? GetXParamStringOrEmpty(tree, L"DDispName") : CString());
  CUICallHelper::UIMessageBox(nullptr, text, LoadUiTextOrEmpty(_bstr_t(L"remoteassist.title")), 0);
}

void CMainFrameObject::OnRemoteAssistEnd(const _bstr_t&, IUnknownPtr param) {
  ShowAssistNotice(param, L"remoteassist.endbyotherText", true);
}
void CMainFrameObject::OnRemoteAssistInitFail(const _bstr_t&, IUnknownPtr param) {
  ShowAssistNotice(param, L"remoteassist.InitError", false);
}
void CMainFrameObject::OnRemoteAssistErrorUnknown(const _bstr_t&, IUnknownPtr param) {
  ShowAssistNotice(param, L"remoteassist.unknowError", false);
}
void CMainFrameObject::OnRemoteAssistNetError(const _bstr_t&, IUnknownPtr param) {
  ShowAssistNotice(param, L"remoteassist.NetError", false);
}
void CMainFrameObject::OnRemoteAssistDestVersionTooLow(const _bstr_t&, IUnknownPtr param) {
  ShowAssistNotice(param, L"remoteassist.destVersionTooOldText", false);
}
void CMainFrameObject::OnRemoteAssistSelfVersionTooLow(const _bstr_t&, IUnknownPtr param) {
  ShowAssistNotice(param, L"remoteassist.selfVersionTooOldText", false);
}

// ---- unread lists -----------------------------------------------------------------------------

LONG CMainFrameObject::CollectUnreadContactEntries(std::vector<UnreadTribeEntry>& out, LONG includeOpen,
                                                   const CString& filter) {
  auto store = GetDefaultService<IMessageBoxServicePtr>(CLSID_MessageBoxService);
  if (!store) return 1;
  IUnknownPtr infoObject;
  if (FAILED(store->GetMessageInfos(MessageKind_Person, &infoObject)) || !infoObject) return 1;
  CMessagesInfoVector* infos = nullptr;
  if (FAILED(infoObject->QueryInterface(__uuidof(CMessagesInfoVector), reinterpret_cast<void**>(&infos))) || !infos)
    return 1;
  IUnknownPtr heldInfos;
  heldInfos.Attach(reinterpret_cast<IUnknown*>(infos));
  auto chats = GetDefaultService<IChatDialogMgrPtr>(CLSID_ChatDialogMgr);
  for (const CMessagesInfo& info : infos->infos) {
    if (!filter.IsEmpty() && info.id.CompareNoCase(filter) != 0) continue;
    if (static_cast<LONG>(info.pendingCount) <= 0 || !chats) continue;
    IUnknownPtr dialog;
    chats->FindChatDialog(_bstr_t(info.id.GetString()), &dialog);
    if (!includeOpen && dialog) continue;
    UnreadTribeEntry entry;
    entry.tribeId = info.id;
    entry.sortTime = info.lastTime;
    entry.secondTime = info.secondTime;
    entry.count = static_cast<LONG>(info.unreadCount + info.pendingCount);
    out.push_back(entry);
  }
  return 1;
}

HRESULT CMainFrameObject::OpenTribeChatTabs(const CString& tribeId, const std::vector<std::pair<CString, LONG>>& pairs) {
  if (pairs.empty()) return E_INVALIDARG;
  const CString id = tribeId.IsEmpty() ? pairs.front().first : tribeId;
  IUIAdapterPtr adapter;
  HRESULT hr = OpenTribeChatDlgEx(TribeChatOpenParam(id), adapter);
  if (FAILED(hr) || !adapter) return hr;
  for (const auto& [pairId, number] : pairs) {
    ContactCountEntry entry;
    entry.tribeId = pairId;
    entry.nUnreadCount = number;
    entry.bMinimize = (entry.bMinimize & ~0xFF) | 1;
    hr = OpenTribeChatDlgByParam(entry);
  }
  return hr;
}
