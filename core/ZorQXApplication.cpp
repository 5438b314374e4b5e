/*
 * Carries the application from start to exit. Run settles the context mode, starts usage tracking
 * and the UI layer, and lets the base module bring up the UI core and InitInstance, which loads
 * the skins, checks the data directory and creates the frame manager. The message loop then runs
 * until a quit message, after which Run takes the services down again. Most missing services are
 * logged or skipped, but the UI layer, the skins, the resource archive and the frame manager are
 * required. A generation run is a separate branch of InitInstance that prepares installation files
 * and then stops the start on purpose.
 */
#include "core/ZorQXApplication.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "core/ComErr.h"
#include "core/Crypto.h"
#include "core/CoreAccess.h"
#include "core/DataPathMgr.h"
#include "core/Directories.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/PerfTraceScope.h"
#include "core/ServiceHelpers.h"
#include "core/TextHelpers.h"
#include "core/UIFrameMgr.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/base/codepage.h"
#include "platform/com/com.h"
#include "platform/services/appevent.h"
#include "platform/services/contextmode.h"
#include "platform/services/extcmd.h"
#include "platform/ui/ui.h"
#include "platform/win/winapi.h"
#include "platform/zqcore/guiloop.h"

QX_DEFINE_LOGGER(g_log, L"ZorQXApplication");

// These define the smart pointer types used below, which release their interface at the end of the
// scope.
_COM_SMARTPTR_TYPEDEF(IContextMode, __uuidof(IContextMode));
_COM_SMARTPTR_TYPEDEF(IAppEventDispatcher, __uuidof(IAppEventDispatcher));
_COM_SMARTPTR_TYPEDEF(IExternalCmdDispatcher, __uuidof(IExternalCmdDispatcher));

namespace {

// Macros rather than functions, so that __LINE__ is the line of use. The scope object lives until
// the enclosing block ends, which is why the measured steps stand in braces of their own.
#define APP_SCOPE(var, name, function) \
  PerfTraceScope var(1, PerfTraceScope::kPlainTiming, name, {}, L"" __FILE__, function, __LINE__)
// A scope whose begin and end the code reports itself.
#define APP_SCOPE_EXPLICIT(var, name, function) \
  PerfTraceScope var(1, PerfTraceScope::kPlainTiming, name, {}, L"" __FILE__, function, __LINE__, false)

const wchar_t kRun[] = L"CZorQXApplication::Run";
const wchar_t kInitInstance[] = L"CZorQXApplication::InitInstance";
const wchar_t kLoadSkins[] = L"CZorQXApplication::LoadSkins";

// On false the value keeps its old content. GetContextMode relies on this: a missing attribute
// leaves its mode empty.
bool ReadAttribute(IXmlElement* element, const wchar_t* name, CString* value) {
  BSTR b = nullptr;
  if (!element->GetAttribute(name, &b)) {
    SysFreeString(b);
    return false;
  }
  *value = TakeBstr(b);
  return true;
}

// ---- the performance trace's reports to usage tracking -------------------------------------

IXParamPtr ItemList(const std::vector<CString>& items) { return MakeStringListXParam(items, L"item"); }

// Callback for finished trace scopes, registered by InitUACClient. It asks for the client on each
// call and drops the report when there is none.
void ScopeToUac(const wchar_t* name, const wchar_t* text, const std::vector<std::wstring>& values, uint32_t word1,
                uint32_t word2) {
  try {
    IUacClientPtr client;
    GetUACClient(client);
    if (!client) return;
    std::wstring scope = name ? name : L"";
    // The first four values are the scope's own (thread, file, function, line).
    std::wstring joined;
    // With six values the result is the fifth and sixth joined by "_"; with four or fewer it stays
    // empty.
    for (size_t i = 4; i < values.size(); ++i) {
      if (i > 4) joined += L"_";
      joined += values[i];
    }
    IXParamPtr list = ItemList({CString(text ? text : L"")});
    client->TrackEvent(11, scope.c_str(), static_cast<LONG>(word1), static_cast<LONG>(word2), list.GetInterfacePtr(), 0);
    // Scopes with this text in their name send a second event with the joined values, provided
    // there are some.
    if (scope.find(L"zorvz_plugin") != std::wstring::npos && !joined.empty()) {
      IXParamPtr extra = ItemList({CString(joined)});
      client->TrackEvent(11, scope.c_str(), static_cast<LONG>(word1), static_cast<LONG>(word2), extra.GetInterfacePtr(),
                         0);
    }
  } catch (...) {
    // Called from the trace module on any thread: nothing may leave.
  }
}

// The counterpart for usability records: b becomes the first item and the rest follow in order. As
// in ScopeToUac, no exception may reach the trace module.
void UsabilityToUac(const wchar_t* a, const wchar_t* b, const std::vector<std::wstring>& rest) {
  try {
    IUacClientPtr client;
    GetUACClient(client);
    if (!client) return;
    std::vector<CString> items{CString(b ? b : L"")};
    for (const auto& r : rest) items.emplace_back(r);
    IXParamPtr list = ItemList(items);
    client->TrackUsabilityRecord(12, a ? a : L"", list.GetInterfacePtr());
  } catch (...) {
  }
}

}  // namespace

CZorQXApplication::CZorQXApplication() = default;

CZorQXApplication::~CZorQXApplication() {
  // The frame manager goes before the private object. After a normal Run it is already empty, but
  // a start that failed part-way leaves it for this line to clear.
  m_spUIFrameMgr.reset();
  if (m_pPrivate) m_pPrivate->Release();
}

// ---- Run ------------------------------------------------------------------------------------

HRESULT CZorQXApplication::EncodeSecret(BSTR plain, BSTR* stored) {
  if (!stored) return E_POINTER;
  // Takes the BSTR by its byte length, so embedded null characters are part of the secret. A null
  // BSTR counts as empty. The caller owns the string returned in stored and frees it with
  // SysFreeString.
  Wiped bytes{std::string(reinterpret_cast<const char*>(plain), plain ? SysStringByteLen(plain) : 0)};
  const std::string form = EncryptStoredString(bytes.s);
  *stored = SysAllocString(qx::MultiByteToWide(CP_UTF8, form).c_str());
  return *stored ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZorQXApplication::DecodeSecret(BSTR stored, BSTR* plain) {
  if (!plain) return E_POINTER;
  // Reverses EncodeSecret. The result is allocated by byte count, so the original length comes
  // back exactly, even if it is not a whole number of characters.
  Wiped bytes{DecryptStoredString(qx::WideToMultiByte(CP_UTF8, stored ? std::wstring(stored) : std::wstring()))};
  *plain = SysAllocStringByteLen(bytes.s.data(), static_cast<UINT>(bytes.s.size()));
  return *plain ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZorQXApplication::Run() {
  // 1. The context mode from the site list.
  {
    APP_SCOPE_EXPLICIT(scope, L"ContextMode_Init", kRun);
    scope.NotifyBegin();
    IContextModePtr contextMode;
    // A missing context mode service is logged and the start goes on.
    HRESULT hr = GetDefaultInstance(CLSID_ContextMode, &contextMode);
    if (FAILED(hr) || !contextMode) {
      LogWrite(g_log, 4, L" ZqGetInstance spContextMode failed: %x", hr);
    } else {
      CString mode;
      // May rewrite LoginSites.xml. The mode is empty if that file could not be read, and Init is
      // then still called with it.
      GetContextMode(mode);
      hr = contextMode->Init(mode);
      if (FAILED(hr) || mode.IsEmpty()) LogWrite(g_log, 4, L" spContextMode->Init failed: %x", hr);
    }
    scope.NotifyEnd();
  }

  // 2. Usage tracking.
  {
    APP_SCOPE(scope, L"InitUACClient", kRun);
    // Comes before the UI start because it registers the trace callbacks, through which the scopes
    // of the later steps reach usage tracking.
    InitUACClient();
  }

  // 3 to 5. The UI layer, the UI core and InitInstance.
  APP_SCOPE_EXPLICIT(startScope, L"StartUiControlsAndInitInstance", kRun);
  startScope.NotifyBegin();
  IUILayerProxyPtr layerProxy;
  HRESULT hr = GetDefaultInstance(qx::ui::CLSID_UILayerProxy(), &layerProxy);
  if (FAILED(hr) || !layerProxy) {
    LogWrite(g_log, 4, L"CZorQXApplication::Run no UI layer proxy failed!hr:%x", hr);
    // A success code without an object still has to look like a failure to the caller.
    return FAILED(hr) ? hr : E_POINTER;
  }
  {
    APP_SCOPE(scope, L"UILayerProxy_Startup", kRun);
    hr = layerProxy->Startup();
  }
  if (FAILED(hr)) {
    LogWrite(g_log, 4, L"CZorQXApplication::Run UILayerProxy Startup failed!hr:%x", hr);
    return hr;
  }
  hr = StartUiControlsAndInitInstance(GetModuleHandleW(nullptr), nullptr);
  if (FAILED(hr)) {
    LogWrite(g_log, 4, L"CZorQXApplication::Run StartUiControlsAndInitInstance failed!hr:%x", hr);
    return hr;
  }
  // FAILED alone would not catch these cases: the 8 that InitInstance returns without an archive
  // is positive and therefore a success code.
  if (hr != S_OK) {
    // A UI core that answered Init with another success code was not kept, and an InitInstance
    // without resource archive started no frame manager: either way nothing could end the
    // message loop, so the start counts as failed.
    LogWrite(g_log, 4, L"CZorQXApplication::Run start-up incomplete, not entering the message loop!hr:%x", hr);
    ShutdownModule();
    return E_UNEXPECTED;
  }
  startScope.NotifyEnd();

  // 6. A command line of another instance goes to the external command dispatcher.
  {
    APP_SCOPE(scope, L"DispatchExternalCmd", kRun);
    CString commandLine(GetCommandLineW());
    commandLine.Trim();
    // Needs the UI to be up, so it follows the start. A command line without the marker is ignored
    // here.
    if (!commandLine.IsEmpty() && commandLine.Find(ZOR_INSTANCE_MARKER) >= 0) {
      IExternalCmdDispatcherPtr dispatcher;
      if (SUCCEEDED(GetDefaultInstance(CLSID_ExternalCmdDispatcher, &dispatcher)) && dispatcher) {
        // The answer is not looked at; the start goes on either way.
        VARIANT_BOOL handled = VARIANT_FALSE;
        dispatcher->DispatchCommandLine(_bstr_t(commandLine.GetString()), &handled);
      }
    }
  }

  // 7. The message loop, until the quit message.
  LogWrite(g_log, 2, L"CZorQXApplication::Run message loop begin");
  // If InitInstance already posted a quit message, as it does after a failed data directory check,
  // the loop ends at once and the full teardown below still runs.
  RunMessageLoop();
  LogWrite(g_log, 2, L"CZorQXApplication::Run message loop end");

  // 8 to 13. Teardown.
  IAppEventDispatcherPtr appEvents;
  // Sent first, while the configuration store, usage tracking and the frame manager still exist.
  // In this and the next step a service that cannot be had is skipped.
  if (SUCCEEDED(GetDefaultInstance(CLSID_AppEventDispatcher, &appEvents)) && appEvents)
    appEvents->DispatchEvent(1, L"", 0);
  IConfigDBPtr configDB;
  if (SUCCEEDED(GetDefaultInstance(CLSID_ConfigDB, &configDB)) && configDB) {
    IConfigStorePtr store;
    if (SUCCEEDED(configDB->GetMachineStore(&store)) && store) store->Close();
  }
  // Takes the trace callbacks away before the modules go down.
  UninitUACClient();
  m_spUIFrameMgr.reset();
  ShutdownModule();
  // The layer proxy was started first and is shut down last, after the frame manager and the UI
  // module that came up after it. Its result becomes the result of Run.
  hr = layerProxy->Shutdown();
  LogWrite(g_log, 2, L"CZorQXApplication::Run end, hr:%x", hr);
  return hr;
}

HRESULT CZorQXApplication::StartUiControlsAndInitInstance(HINSTANCE instance, LPCWSTR startText) {
  if (!instance) return E_FAIL;
  return CUIAppModule<CZorQXApplication>::StartUiControlsAndInitInstance(instance, startText);
}

// ---- InitInstance ---------------------------------------------------------------------------

HRESULT CZorQXApplication::InitInstance() {
  APP_SCOPE_EXPLICIT(scope, L"ZorQXApplication_InitInstance", kInitInstance);
  scope.NotifyBegin();
  { APP_SCOPE(base, L"_BaseUIAppModule_InitInstanc", kInitInstance); }

  // Order matters: ReplaceVersionNameInFile writes the version to the ini file and
  // DeleteFromSitesCache reads it from there. E_FAIL then keeps the application from starting,
  // although the generation run did its work.
  if (GenBinXml()) {
    ReplaceVersionNameInFile();
    DeleteFromSitesCache();
    return E_FAIL;
  }

  HRESULT hr = S_OK;
  {
    APP_SCOPE(skins, L"LoadSkins", kInitInstance);
    hr = LoadSkins();
  }
  if (FAILED(hr)) return hr;

  // False means this process must not go on. S_OK together with the quit message sends Run through
  // its normal loop and teardown instead of its failure path.
  if (!CheckDataDirectory()) {
    PostQuitMessage(0);
    return S_OK;
  }

  {
    APP_SCOPE(filter, L"SetGlobalExcludeFilterFile", kInitInstance);
    IUIXMLResourceArchive* archive = CreateXMLResourceArchive();
    // As an HRESULT this is a success code other than S_OK, which Run treats as an incomplete
    // start.
    if (!archive) return 8;
    try {
      // Only the filter is optional: without a configuration directory the error is logged, the
      // archive is released and the start continues.
      archive->SetGlobalExcludeFilterFile(GetConfigDir() + L"excludeskinproperty.xml");
    } catch (const _com_error& e) {
      LogWrite(g_log, 4, L"CZorQXApplication::InitInstance no configuration directory failed!hr:%x", e.Error());
    }
    archive->Release();
  }

  {
    APP_SCOPE(repair, L"RepairDB", kInitInstance);
    IConfigDBPtr configDB;
    if (SUCCEEDED(GetDefaultInstance(CLSID_ConfigDB, &configDB)) && configDB) {
      // Stays empty when the global data directory cannot be had.
      CString path;
      try {
        path = GetGlobalDataDir();
        path += L"gconf2.db";
      } catch (const _com_error& e) {
        LogWrite(g_log, 4, L"CZorQXApplication::InitInstance GetGlobalDataDir failed!hr:%x", e.Error());
      }
      configDB->RepairDB(path);
    }
  }

  // Its failure does not stop the start; m_pPrivate then stays null.
  TakePrivateObject();

  {
    APP_SCOPE(start, L"UIFrameMg::StartUI", kInitInstance);
    try {
      m_spUIFrameMgr = new CUIFrameMgr();
    } catch (const _com_error& e) {
      // Without a frame manager nothing would ever end the message loop.
      LogWrite(g_log, 4, L"CZorQXApplication::InitInstance create UIFrameMgr failed!hr:%x", e.Error());
      return e.Error();
    }
    // A failing StartUI is just logged and the start still counts as good, unlike a frame manager
    // that could not be created.
    HRESULT started = m_spUIFrameMgr->StartUI();
    if (FAILED(started)) LogWrite(g_log, 4, L"CZorQXApplication::InitInstance StartUI failed!hr:%x", started);
  }

  scope.NotifyEnd();
  return hr;
}

// Returns true when the start may go on. A configured path that can be accessed settles it;
// otherwise the user is asked, and this process ends whichever button is chosen.
bool CZorQXApplication::CheckDataDirectory() {
  try {
    IDirProviderPtr provider = GetDirProvider();
    VARIANT_BOOL has = VARIANT_FALSE;
    if (SUCCEEDED(provider->HasDataPath(&has)) && has) {
      BSTR path = nullptr;
      provider->GetDataPath(&path);
      CString dataPath = TakeBstr(path);
      // An unusable path is reported first, then the code falls through to the dialog, just as
      // when no path is set or the directory provider is missing.
      if (CheckPathAccess(dataPath)) return true;
      CUICallHelper::UIMessageBox(nullptr, LoadUiTextOrEmpty(L"profiles_invalid"),
                                  LoadUiTextOrEmpty(L"datapathmgr.title"), MB_ICONWARNING);
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"CZorQXApplication::InitInstance no directory provider failed!hr:%x", e.Error());
  }

  LogWrite(g_log, 3, L"CZorQXApplication::InitInstance need user check");
  CDataPathMgr* chooser = nullptr;
  try {
    chooser = CreateDataPathMgr();
  } catch (const _com_error&) {
    chooser = nullptr;
  }
  // Without a chooser there is no way to ask, so the start goes on.
  if (!chooser) return true;
  CDialogHelper dialog(nullptr, L"mainframe\\DataPathUserCheck.xml", L"ID_CHECK_DLG");
  int button = dialog.DoModal(chooser, 0);
  chooser->Release();
  if (button == IDOK) {
    LogWrite(g_log, 3, L"CZorQXApplication::InitInstance user checked");
    CString exeDir = GetModuleDir(nullptr);
    // Quoted because the directory may contain blanks, at which CreateProcessW would otherwise
    // split the command line.
    CString commandLine = L"\"" + exeDir + L"DedUdiderivo.exe\"";
    // CreateProcessW may write to its command line, so it gets a writable copy; the + 1 takes the
    // terminator along.
    std::vector<wchar_t> buffer(commandLine.GetString(), commandLine.GetString() + commandLine.GetLength() + 1);
    STARTUPINFOW startup = {};
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, exeDir, &startup, &process)) {
      LogWrite(g_log, 3, L"CZorQXApplication::InitInstance CreateProcess error,code:%d", GetLastError());
    }
    // Closing the handles does not end the new process. The structure was zeroed, so after a
    // failed start both are null and skipped.
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
  } else {
    LogWrite(g_log, 3, L"CZorQXApplication::InitInstance user canceled");
  }
  return false;
}

void CZorQXApplication::TakePrivateObject() {
  // Keeps the object from an earlier call, since overwriting the pointer would lose its reference.
  if (m_pPrivate) return;
  IPrivate* object = nullptr;
  CString path;
  try {
    path = GetVersionDir() + QX_PRIVATE_LIBRARY;
  } catch (const _com_error&) {
    path.Empty();
  }
  // With this flag and a full path, Windows looks for the library's own dependencies in the
  // library's directory.
  HMODULE library = path.IsEmpty() ? nullptr : LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library) {
    auto get = reinterpret_cast<PFN_GetPrivateObject>(GetProcAddress(library, QX_PRIVATE_EXPORT));
    // A failed call may have left something in the pointer, so it is cleared and the code below
    // treats it as no object.
    if (get && FAILED(get(&object))) object = nullptr;
  }
  if (!object) {
    // The error code is read before FreeLibrary, which could overwrite it.
    LogWrite(g_log, 3, L"Load Private.dll error, code: %d", GetLastError());
    // The library stays loaded while its object lives; without one it is not needed.
    if (library) FreeLibrary(library);
    return;
  }
  m_pPrivate = object;
}

// ---- skins --------------------------------------------------------------------------------

HRESULT CZorQXApplication::LoadSkins() {
  // Works on the UI core, so it can run only once that has been set.
  if (!m_pUICore) return E_FAIL;
  IUISkinManager* skins = nullptr;
  m_pUICore->GetSkinManager(&skins);
  if (!skins) return E_FAIL;
  // From here on there is a single way out for the normal path and for _com_error, so that the
  // skin manager is released below.
  HRESULT result = S_OK;
  try {
    CString mode = L"normal";
    IContextModePtr contextMode;
    if (SUCCEEDED(GetDefaultInstance(CLSID_ContextMode, &contextMode)) && contextMode) {
      BSTR b = nullptr;
      HRESULT hr = contextMode->GetMode(&b);
      CString got = TakeBstr(b);
      // "normal" remains if the service is missing or GetMode fails.
      if (SUCCEEDED(hr)) mode = got;
    }
    // "zortalk" has no skin mode of its own and uses the normal one; other modes pass through
    // unchanged.
    skins->SetSkinMode(mode == L"zortalk" ? L"normal" : mode.GetString());

    {
      APP_SCOPE(scope, L"AddMultiSkins", kLoadSkins);
      skins->AddMultiSkins(GetVersionDir() + L"uiresources");
    }

    IUIBackImageManager* backImages = nullptr;
    m_pUICore->GetBackImageManager(&backImages);
    if (backImages) {
      APP_SCOPE(scope, L"InitializeBackImageManager", kLoadSkins);
      // backImages is a raw pointer, so it has to be released before an exception travels on to
      // the outer handler.
      try {
        BSTR path = nullptr;
        IDirProviderPtr provider = GetDirProvider();
        provider->GetDataPath(&path);
        if (!backImages->Initialize(TakeBstr(path)))
          LogWrite(g_log, 4, L"BackgroundImageManager Initialize failed !");
      } catch (...) {
        backImages->Release();
        throw;
      }
      backImages->Release();
    }

    LONG skinId = 0;
    {
      APP_SCOPE(scope, L"InitGlobalDB", kLoadSkins);
      IConfigDBPtr configDB;
      if (SUCCEEDED(GetDefaultInstance(CLSID_ConfigDB, &configDB)) && configDB) {
        IConfigStorePtr store;
        IOptionStorePtr settings;
        LONG value = 0;
        // Each call needs the pointer that the one before it delivered, and && stops at the first
        // that fails. The stored id counts only on exactly S_OK; any other answer leaves skin 0.
        if (SUCCEEDED(configDB->GetMachineStore(&store)) && store && SUCCEEDED(store->GetSettings(&settings)) &&
            settings && settings->GetIntValue(L"im.ui.main.skin_id", &value) == S_OK)
          skinId = value;
      }
      // Runs even when the store could not be read, then with skin 0. The three steps after it use
      // the same id.
      m_pUICore->InitGlobalDB(skinId);
    }
    {
      APP_SCOPE(scope, L"ProcessComponentDefaultProperties", kLoadSkins);
      skins->ProcessComponentDefaultProperties(skinId);
    }
    {
      APP_SCOPE(scope, L"LoadSysComponents", kLoadSkins);
      skins->LoadSysComponents(skinId);
    }
    {
      APP_SCOPE(scope, L"LoadDefaultStyle", kLoadSkins);
      skins->LoadDefaultStyle(skinId);
    }
  } catch (const _com_error& e) {
    result = e.Error();
    LogWrite(g_log, 4, L"CZorQXApplication::LoadSkins failed!hr:%x", result);
  }
  skins->Release();
  return result;
}

// ---- context mode -------------------------------------------------------------------------

void CZorQXApplication::GetContextMode(CString& mode) {
  // The caller sees an empty mode if the site list cannot be loaded.
  mode.Empty();
  try {
    CString configDir = GetConfigDir();
    CString sitesPath = configDir + L"LoginSites.xml";
    IXmlDocumentPtr sites = CreateXmlDocument();
    IXmlDocumentPtr staticConfig = CreateXmlDocument();
    IXmlElementPtr sitesRoot;
    IXmlElementPtr staticRoot;
    HRESULT sitesLoaded = sites->Load(sitesPath, -1, &sitesRoot);
    HRESULT staticLoaded = staticConfig->Load(configDir + L"staticconfig.xml", -1, &staticRoot);
    // The site list is required. The static configuration is optional, and without it the
    // compatibility step is skipped.
    if (FAILED(sitesLoaded) || !sitesRoot) return;

    CString site;
    ReadAttribute(sitesRoot, L"site", &site);
    ReadAttribute(sitesRoot, L"context_mode", &mode);

    IXmlElementPtr versionContext;
    if (SUCCEEDED(staticLoaded) && staticRoot) staticRoot->GetChild(L"version_context", 0, &versionContext);
    if (versionContext && !IsContextModeCompatible(versionContext, mode)) {
      CString value;
      // The version context has attributes named after sites. If the site is "abc" and attribute
      // "abc" holds "normal", the mode becomes "normal"; without such an attribute the defaults
      // below apply.
      if (!site.IsEmpty() && ReadAttribute(versionContext, site, &value)) {
        mode = value;
        sitesRoot->SetAttribute(L"context_mode", mode);
        LogWrite(g_log, 3, L"Change LoginSites context_mode %s!", mode.GetString());
      } else {
        if (ReadAttribute(versionContext, L"default", &value)) {
          mode = value;
          sitesRoot->SetAttribute(L"context_mode", mode);
          LogWrite(g_log, 3, L"Change LoginSites context_mode %s!", mode.GetString());
        }
        // Independent of the default mode above: either attribute may be present without the
        // other. A changed site also drops the cached daily update files.
        if (ReadAttribute(versionContext, L"default_site", &value)) {
          sitesRoot->SetAttribute(L"site", value);
          LogWrite(g_log, 3, L"Change LoginSites site %s!", value.GetString());
          DeleteDailyUpdateCache();
        }
      }
      sites->Save(sitesPath, L"\t", L"\r\n", L"utf-8");
    }

    // Covers a site list that never had a mode: "dezodire" gets "zortalk", any other site
    // "normal". It is saved, so the next start finds it in the file.
    if (mode.IsEmpty()) {
      mode = site == L"dezodire" ? L"zortalk" : L"normal";
      sitesRoot->SetAttribute(L"context_mode", mode);
      sites->Save(sitesPath, L"\t", L"\r\n", L"utf-8");
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L" GetContextMode failed %x!", e.Error());
  }
}

bool CZorQXApplication::IsContextModeCompatible(IXmlElement* versionContext, const CString& mode) {
  if (!versionContext) return true;
  IXmlElementPtr compatible;
  // Without a list of compatible modes nothing is ruled out. A list that exists but has no
  // children rules out every mode.
  if (versionContext->GetChild(L"compatible", 0, &compatible) != S_OK || !compatible) return true;
  LONG count = 0;
  compatible->GetChildCount(&count);
  for (LONG i = 0; i < count; ++i) {
    IXmlElementPtr child;
    // The empty name lets the loop go by index. A child that cannot be read is passed over.
    if (compatible->GetChild(L"", i, &child) != S_OK || !child) continue;
    BSTR name = nullptr;
    if (FAILED(child->GetName(&name))) continue;
    // The mode is compared with the element's name, not its content: a child element called
    // "normal" allows "normal".
    if (TakeBstr(name) == mode) return true;
  }
  return false;
}

void CZorQXApplication::DeleteDailyUpdateCache() {
  try {
    CString dir = GetGlobalDataDir();
    // The results are ignored, so files that do not exist are no problem.
    DeleteFileW(dir + L"dailyupdate_g.xml");
    DeleteFileW(dir + L"dailyupdate_u.xml");
  } catch (const _com_error&) {
  }
}

// ---- usage tracking -----------------------------------------------------------------------

void CZorQXApplication::InitUACClient() {
  IUacClientPtr client;
  HRESULT hr = GetDefaultInstance(CLSID_UacClient, &client);
  if (FAILED(hr) || !client) {
    LogWrite(g_log, 4, L" create uacclient failed %x!", hr);
    return;
  }
  CString address;
  try {
    // If the server address cannot be had, the client is still initialized, with an empty address.
    address = GetUrlConfigValue(_bstr_t(L"PellumServerUrl")) + L"/track";
  } catch (const _com_error&) {
    address.Empty();
  }
  client->Init(address);
  IUacEventSourcePtr events;
  if (SUCCEEDED(GetDefaultInstance(CLSID_UacEventSource, &events)) && events) events->Start();
  // Registered after Init, so that the first report does not reach a client that has not been set
  // up.
  if (PerfTrace::IPerfTraceModule* trace = GetPerfTraceModuleInterface()) {
    trace->SetScopeCallback(&ScopeToUac);
    trace->SetUsabilityCallback(&UsabilityToUac);
  }
}

void CZorQXApplication::UninitUACClient() {
  IUacClientPtr client;
  HRESULT hr = GetDefaultInstance(CLSID_UacClient, &client);
  if (FAILED(hr) || !client) {
    LogWrite(g_log, 4, L" create uacclient failed %x!", hr);
    return;
  }
  // The trace module outlives the client: it must not call into a library that may be gone.
  if (PerfTrace::IPerfTraceModule* trace = GetPerfTraceModuleInterface()) {
    trace->SetScopeCallback(nullptr);
    trace->SetUsabilityCallback(nullptr);
  }
  // Follows the removal of the callbacks, so new trace reports no longer arrive while the client
  // shuts down.
  client->Uninit();
  IUacEventSourcePtr events;
  if (SUCCEEDED(GetDefaultInstance(CLSID_UacEventSource, &events)) && events) events->Stop();
}

// ---- binary-layout generation runs --------------------------------------------------------

void CZorQXApplication::ReplaceVersionNameInFile() {
  try {
    IVersionInfoServicePtr versionInfo;
    // Failures are thrown so that the single handler below logs them. No file has been touched at
    // that point.
    ThrowIfFailed(GetDefaultInstance(CLSID_VersionInfoService, &versionInfo));
    if (!versionInfo) ThrowIfFailed(E_POINTER);
    BSTR b = nullptr;
    ThrowIfFailed(versionInfo->GetVersionFolderName(&b));
    CString version = TakeBstr(b);
    CString exeDir = GetModuleDir(nullptr);
    // Once replaced, the placeholder is gone, so a second run leaves the manifest unchanged. A
    // failed replacement does not stop the steps after it.
    ReplaceStringInFile(exeDir + L"DedUdiderivo.exe.manifest", L"{VersionNameFolder}", version);
    ReplaceStringInFile(exeDir + L"ZorIM.exe.manifest", L"{VersionNameFolder}", version);
    // DeleteFromSitesCache takes the version from this entry.
    WritePrivateProfileStringW(L"Common", L"Version", version, exeDir + L"DedUdiderivo.ini");
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"CZorQXApplication::ReplaceVersionNameInFileModify manifest and ini files failed!hr:%x",
             e.Error());
  }
}

void CZorQXApplication::DeleteFromSitesCache() {
  try {
    CString exeDir = GetModuleDir(nullptr);
    wchar_t version[MAX_PATH] = {0};
    GetPrivateProfileStringW(L"Common", L"Version", L"", version, MAX_PATH, exeDir + L"DedUdiderivo.ini");
    // A missing ini file or entry gives an empty version, and no path is then built from it. With
    // version "1.2" the file is 1.2\configurations\FromSites.dat under the program directory.
    if (version[0]) {
      CString file = exeDir + version + L"\\configurations\\" + L"FromSites.dat";
      if (PathFileExistsW(file)) DeleteFileW(file);
    }
    IUrlConfigPtr temp;
    if (SUCCEEDED(ZqGetInstanceIid9582(&temp, CLSID_UrlConfig, _bstr_t(L"Temp")))) {
      // The local reference is dropped first, so that it does not keep the object alive once the
      // core gives it up.
      temp = nullptr;
      RemoveCoreObject(CLSID_UrlConfig, _bstr_t(L"Temp"));
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"CZorQXApplication::DeleteFromSitesCache failed!hr:%x", e.Error());
  }
}

// True also covers the cases with nothing to replace: no file, an empty file or no occurrence.
// False means the file could not be opened, read or written, or is not UTF-8.
bool CZorQXApplication::ReplaceStringInFile(const CString& path, const CString& search, const CString& replacement) {
  try {
    if (!PathFileExistsW(path)) return true;
    std::string native = qx::NativePath(path.GetString());
    // The "+" asks for write access too, so a write-protected file fails here, before any work is
    // done. Binary mode keeps line ends and the byte count as they are.
    std::FILE* f = std::fopen(native.c_str(), "rb+");
    if (!f) return false;
    std::string bytes;
    bool readOk = std::fseek(f, 0, SEEK_END) == 0;
    long size = readOk ? std::ftell(f) : -1;
    // An empty file takes the else branch and counts as read. A size of -1, or a positive size
    // whose seek back fails, ends there as a read error.
    if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<size_t>(size));
      readOk = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    } else {
      readOk = readOk && size == 0;
    }
    // Closed before the new content is written, because WriteFileAtomic works on the path and not
    // on this handle.
    std::fclose(f);
    if (!readOk) return false;
    if (bytes.empty()) return true;

    std::wstring text = qx::Utf8ToWideStd(bytes);
    // Bytes that are no UTF-8 would come back as replacement characters: leave such a file alone.
    if (qx::WideToUtf8Std(text) != bytes) return false;
    const std::wstring& from = search.str();
    // An empty search text occurs nowhere.
    if (from.empty() || text.find(from) == std::wstring::npos) return true;
    const std::wstring& to = replacement.str();
    // The search resumes behind the inserted text, so a replacement that contains the search text
    // cannot loop forever. Replacing "a" by "aa" in "aba" gives "aaba", goes on at 2 and ends with
    // "aabaa".
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return qx::WriteFileAtomic(path.str(), qx::WideToUtf8Std(text));
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"CZorQXApplication::ReplaceStringInFileReplace string in file failed!hr:%x", e.Error());
    return true;
  }
}
