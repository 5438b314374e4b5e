/*
 * Runs a modal dialog in which the user picks a site, types a name and opens a chat with the two
 * joined as one ID. On creation the configured site IDs pass through a Lua script in a capped
 * interpreter, and the ones it keeps fill both the combo box and m_vecSiteList, whose equal order
 * lets a selected index be turned back into a site ID. Bus messages end the dialog or report a
 * refused or missing contact. Those two reports are posted to the dialog's own window first, so
 * their message boxes open from event dispatch and not inside the bus callback.
 */
#include "ChatDlgMgr/SendToSomePerson.h"

#include <dlfcn.h>

#include <lua.hpp>

#include <cstdlib>

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Directories.h"
#include "core/Logging.h"
#include "core/MessageHelpers.h"
#include "core/ServiceHelpers.h"
#include "core/UIPropertyHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/base/codepage.h"
#include "platform/base/dynlib.h"
#include "platform/services/chatservices.h"
#include "platform/services/contextmode.h"
#include "platform/services/imcu.h"
#include "platform/services/servertime.h"
#include "platform/services/urlconfig.h"
#include "platform/win/paths.h"
#include "platform/zqcore/guiloop.h"

QX_DEFINE_LOGGER(g_log, L"Log_Lua");

namespace {

// Each line defines a smart pointer type named after the interface plus Ptr, such as
// IContextModePtr, which releases its reference when it goes out of scope, on an exception too.
_COM_SMARTPTR_TYPEDEF(IContextMode, __uuidof(IContextMode));
_COM_SMARTPTR_TYPEDEF(IServerTimeService, __uuidof(IServerTimeService));
_COM_SMARTPTR_TYPEDEF(IServerAccount, __uuidof(IServerAccount));
_COM_SMARTPTR_TYPEDEF(IWebMsgService, __uuidof(IWebMsgService));

std::string ToUtf8(const CString& text) { return qx::WideToUtf8Std(static_cast<const wchar_t*>(text)); }

// ---- the script engine ----------------------------------------------------------------------------

// Loaded on the first filtering, not with the process: most runs never send to another site.
constexpr char kLuaLibrary[] = "liblua5.1.so.0";

// Function table filled by dlsym-style lookup. decltype takes each signature from the Lua headers
// without calling or linking the function, so a field's type cannot drift from the header the file
// is built with.
struct LuaApi {
  decltype(&lua_newstate) newstate = nullptr;
  decltype(&lua_close) close = nullptr;
  decltype(&lua_cpcall) cpcall = nullptr;
  decltype(&lua_call) call = nullptr;
  decltype(&lua_pcall) pcall = nullptr;
  decltype(&lua_settop) settop = nullptr;
  decltype(&lua_getfield) getfield = nullptr;
  decltype(&lua_setfield) setfield = nullptr;
  decltype(&lua_pushnil) pushnil = nullptr;
  decltype(&lua_pushboolean) pushboolean = nullptr;
  decltype(&lua_pushlstring) pushlstring = nullptr;
  decltype(&lua_pushcclosure) pushcclosure = nullptr;
  decltype(&lua_toboolean) toboolean = nullptr;
  decltype(&lua_tolstring) tolstring = nullptr;
  decltype(&lua_getallocf) getallocf = nullptr;
  decltype(&lua_sethook) sethook = nullptr;
  decltype(&luaL_error) error = nullptr;
  decltype(&luaL_loadfile) loadfile = nullptr;
  lua_CFunction openBase = nullptr, openString = nullptr, openTable = nullptr, openMath = nullptr;
};

using qx::BindSymbol;

// The engine, or null when it cannot be loaded. Loaded once; never unloaded.
const LuaApi* Lua() {
  // The static is initialised by the first caller, and C++ makes concurrent callers wait for it. A
  // failure is remembered as well: a null result stays null for the rest of the process and the
  // load is not tried again.
  static const LuaApi* const api = []() -> const LuaApi* {
    // RTLD_NOW resolves the library's own symbols here, so a broken library fails at this call and
    // not in the middle of a script. RTLD_LOCAL keeps its symbols out of later global lookups.
    void* lib = dlopen(kLuaLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto* a = new LuaApi;
    // All or nothing: the first symbol that is not found stops the chain, and the half-filled
    // table and the library are both given up. Code that gets a non-null table can therefore call
    // every field without checking it.
    if (!BindSymbol(lib, "lua_newstate", &a->newstate) ||
        !BindSymbol(lib, "lua_close", &a->close) ||
        !BindSymbol(lib, "lua_cpcall", &a->cpcall) ||
        !BindSymbol(lib, "lua_call", &a->call) ||
        !BindSymbol(lib, "lua_pcall", &a->pcall) ||
        !BindSymbol(lib, "lua_settop", &a->settop) ||
        !BindSymbol(lib, "lua_getfield", &a->getfield) ||
        !BindSymbol(lib, "lua_setfield", &a->setfield) ||
        !BindSymbol(lib, "lua_pushnil", &a->pushnil) ||
        !BindSymbol(lib, "lua_pushboolean", &a->pushboolean) ||
        !BindSymbol(lib, "lua_pushlstring", &a->pushlstring) ||
        !BindSymbol(lib, "lua_pushcclosure", &a->pushcclosure) ||
        !BindSymbol(lib, "lua_toboolean", &a->toboolean) ||
        !BindSymbol(lib, "lua_tolstring", &a->tolstring) ||
        !BindSymbol(lib, "lua_getallocf", &a->getallocf) ||
        !BindSymbol(lib, "lua_sethook", &a->sethook) ||
        !BindSymbol(lib, "luaL_error", &a->error) ||
        !BindSymbol(lib, "luaL_loadfile", &a->loadfile) ||
        !BindSymbol(lib, "luaopen_base", &a->openBase) ||
        !BindSymbol(lib, "luaopen_string", &a->openString) ||
        !BindSymbol(lib, "luaopen_table", &a->openTable) ||
        !BindSymbol(lib, "luaopen_math", &a->openMath)) {
      delete a;
      dlclose(lib);
      return nullptr;
    }
    return a;
  }();
  return api;
}

// Only reached from inside a state the loaded engine made.
const LuaApi& Engine() { return *Lua(); }

// ---- the sandbox --------------------------------------------------------------------------------

struct ScriptBudget {
  // Bytes now held by the Lua state, kept up to date by CappedAlloc. It covers the whole state, so
  // what the script retains from one site counts against the calls for the next ones.
  size_t used = 0;
  bool overrun = false;  // the instruction limit was hit once: every later hook ends the run too
};

// Refuses any growth past the cap; Lua then raises its memory error.
void* CappedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* budget = static_cast<ScriptBudget*>(ud);
  // Lua's allocator contract: a new size of 0 means free, and osize is the exact size handed out
  // before, which keeps the running total true without a header on each block.
  if (nsize == 0) {
    std::free(ptr);
    budget->used -= osize;
    return nullptr;
  }
  // The old block is taken off before the new size is added, as used already contains it. With
  // 1000 bytes in use, growing a block from 100 to 160 is tested as 1000 - 100 + 160 = 1060.
  // Shrinking skips the test.
  if (nsize > osize && budget->used - osize + nsize > kSiteScriptMemoryLimit) return nullptr;
  void* grown = std::realloc(ptr, nsize);
  // The total changes only on success; after a failed realloc the old block is still alive and
  // still counted.
  if (grown) budget->used = budget->used - osize + nsize;
  return grown;
}

// Gets the budget back from the state itself: getallocf returns the user data pointer given to
// newstate. Hooks and callbacks thus need no global, and each state has its own budget.
ScriptBudget* BudgetOf(lua_State* L) {
  void* ud = nullptr;
  Engine().getallocf(L, &ud);
  return static_cast<ScriptBudget*>(ud);
}

// Once tripped the hook fires at every instruction, so a script that catches the error with pcall
// still cannot go on.
void InstructionHook(lua_State* L, lua_Debug*) {
  ScriptBudget* budget = BudgetOf(L);
  if (!budget->overrun) {
    budget->overrun = true;
    Engine().sethook(L, InstructionHook, LUA_MASKCOUNT, 1);
  }
  // Does not return: Lua unwinds to the nearest protected call.
  Engine().error(L, "instruction limit reached");
}

// Gives the next run a full instruction allowance. It must be called before each pcall, since an
// overrun leaves the hook firing at every instruction and the flag set, and the next site would
// fail at once.
void ArmInstructionLimit(lua_State* L) {
  BudgetOf(L)->overrun = false;
  Engine().sethook(L, InstructionHook, LUA_MASKCOUNT, kSiteScriptInstructionLimit);
}

// Has to run inside a protected call, because opening a library allocates and may raise a memory
// error. Only base, string, table and math are opened, so the io, os, package and debug tables do
// not exist for the script.
void OpenSandboxLibraries(lua_State* L) {
  const LuaApi& lua = Engine();
  const lua_CFunction libs[] = {lua.openBase, lua.openString, lua.openTable, lua.openMath};
  for (lua_CFunction open : libs) {
    lua.pushcclosure(L, open, 0);
    // Zero results are asked for, so whatever a library's open function returns is dropped and the
    // stack stays level; the library is reached through the globals it sets.
    lua.call(L, 0, 0);
  }
  // Nothing that reaches files or compiles chunks (a binary chunk can break out of the VM).
  for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require"}) {
    lua.pushnil(L);
    lua.setfield(L, LUA_GLOBALSINDEX, name);
  }
}

// ---- the account flags the script may ask about --------------------------------------------------

bool AccountFlag(bool bind) {
  try {
    IServerTimeServicePtr service = GetDefaultService<IServerTimeServicePtr>(CLSID_ServerTimeService);
    if (!service) return false;
    IServerAccountPtr account;
    if (FAILED(service->GetAccount(&account)) || !account) return false;
    VARIANT_BOOL value = VARIANT_FALSE;
    HRESULT hr = bind ? account->IsBindQuexNum(&value) : account->IsQuexNumLogined(&value);
    // Compared with VARIANT_FALSE and not with VARIANT_TRUE, so any non-zero value counts as true.
    return SUCCEEDED(hr) && value != VARIANT_FALSE;
  } catch (...) {
    return false;
  }
}

// Script function without arguments. The returned 1 tells Lua how many pushed values are results.
int LuaIsQuexNumLogined(lua_State* L) {
  Engine().pushboolean(L, AccountFlag(false) ? 1 : 0);
  return 1;
}
int LuaIsBindQuexNum(lua_State* L) {
  Engine().pushboolean(L, AccountFlag(true) ? 1 : 0);
  return 1;
}

// ---- outside services ------------------------------------------------------------------------------

std::vector<CString> ConfiguredSiteIds() {
  IUrlConfigPtr service = GetDefaultService<IUrlConfigPtr>(CLSID_UrlConfig);
  if (!service) throw zq::ComErrEx(E_POINTER);
  BSTR raw = nullptr;
  ThrowIfFailed(service->GetSiteIds(&raw));
  // The false makes the wrapper take over the string without copying it, so it is freed here
  // exactly once.
  _bstr_t text(raw, false);
  std::vector<CString> ids;
  const wchar_t* p = static_cast<const wchar_t*>(text);
  std::wstring all = p ? p : L"";
  // For "a\r\n\nb" the pieces are "a\r", which loses its carriage return, an empty one that is
  // skipped, and "b"; at then becomes 6, past the length of 5, and the loop ends. An empty text
  // takes one pass and adds nothing.
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find(L'\n', at);
    if (end == std::wstring::npos) end = all.size();
    std::wstring piece = all.substr(at, end - at);
    if (!piece.empty() && piece.back() == L'\r') piece.pop_back();
    if (!piece.empty()) ids.emplace_back(piece.c_str());
    at = end + 1;
  }
  return ids;
}

// Chooses which script function judges the sites. Only a value of exactly 1 selects the include
// list; a missing service or a failed read selects the exclude list.
bool IsIncludeList() {
  IContextModePtr mode = GetDefaultService<IContextModePtr>(CLSID_ContextMode);
  if (!mode) return false;
  LONG value = 0;
  return SUCCEEDED(mode->GetIntValue(_bstr_t(L"sendtoincludedlist"), &value)) && value == 1;
}

// A failed call throws, which in OnCreateComponentFinish stops the filling of the combo box at
// that site.
CString SiteDisplayText(const CString& site) {
  IUrlConfigObjectPtr config = GetUrlConfig(_bstr_t(static_cast<const wchar_t*>(site)));
  BSTR raw = nullptr;
  ThrowIfFailed(config->GetDisplayText(&raw));
  _bstr_t text(raw, false);
  return CString(static_cast<const wchar_t*>(text));
}

bool IsWebMsgContact(const CString& id) {
  try {
    IWebMsgServicePtr service = GetDefaultService<IWebMsgServicePtr>(__uuidof(WebMsgService));
    if (!service) return false;
    VARIANT_BOOL known = VARIANT_FALSE;
    _bstr_t bid(static_cast<const wchar_t*>(id));
    return SUCCEEDED(service->IsWebMsgContact(bid.GetBSTR(), &known)) && known != VARIANT_FALSE;
  } catch (...) {
    return false;
  }
}

void SendCommand(IUIComponent* component, LONG command, IXParam* param) {
  if (component) component->DoCommand(command, param);
}

}  // namespace

std::vector<CString> FilterSendToSites(bool include, const std::vector<CString>& candidates) {
  return FilterSendToSites(include, candidates, GetVersionDir() + kSendToSiteScript);
}

// Returns the candidates the script lets through, in their original order. A failure before the
// first site is judged (no user ID, no engine, no usable script) gives an empty list, while an
// error on a single site keeps that site.
std::vector<CString> FilterSendToSites(bool include, const std::vector<CString>& candidates,
                                       const CString& scriptPath) {
  std::vector<CString> kept;
  CString userId;
  if (FAILED(IMCU_GetCurrentUserID(userId))) return kept;
  CString ownSite;
  try {
    ownSite = GetUserIdSite(CreateUserIdObject(_bstr_t(static_cast<const wchar_t*>(userId))));
  } catch (...) {
    // Without an own site the filter still runs, and the script receives an empty string as its
    // first argument.
    ownSite.Empty();
  }
  const std::string userSite = ToUtf8(ownSite);

  const LuaApi* lua = Lua();
  if (!lua) {
    LogWrite(g_log, 4, L"lua error, cannot load %S", kLuaLibrary);
    return kept;
  }
  // Must outlive the Lua state, whose allocator writes to it up to and including close. Hence each
  // return below closes the state first.
  ScriptBudget budget;
  lua_State* L = lua->newstate(CappedAlloc, &budget);
  if (!L) {
    LogWrite(g_log, 4, L"lua error, out of mem!");
    return kept;
  }
  // cpcall runs the set-up in protected mode, so a memory error comes back as a non-zero code;
  // outside a protected call Lua would end the process.
  if (lua->cpcall(L, [](lua_State* s) {
        OpenSandboxLibraries(s);
        const LuaApi& e = Engine();
        e.pushcclosure(s, LuaIsQuexNumLogined, 0);
        e.setfield(s, LUA_GLOBALSINDEX, "IsQuexNumLogined");
        e.pushcclosure(s, LuaIsBindQuexNum, 0);
        e.setfield(s, LUA_GLOBALSINDEX, "IsBindQuexNum");
        return 0;
      }, nullptr) != 0) {
    LogWrite(g_log, 4, L"lua error, out of mem!");
    lua->close(L);
    return kept;
  }

  const std::string path = qx::NativePath(static_cast<const wchar_t*>(scriptPath));
  ArmInstructionLimit(L);
  // Loading only compiles the file. The pcall then runs its top level, which is what defines the
  // global functions called below.
  if (lua->loadfile(L, path.c_str()) != 0 || lua->pcall(L, 0, LUA_MULTRET, 0) != 0) {
    LogWrite(g_log, 4, L"send to user lua error, open file fail:%s", static_cast<const wchar_t*>(scriptPath));
    lua->close(L);
    return kept;
  }
  // Drops whatever values the script's top level returned, as LUA_MULTRET keeps them all.
  lua->settop(L, 0);

  const char* function = include ? "is_include" : "is_exclude";
  for (const CString& site : candidates) {
    const std::string candidate = ToUtf8(site);
    lua->getfield(L, LUA_GLOBALSINDEX, function);
    lua->pushlstring(L, userSite.data(), userSite.size());
    lua->pushlstring(L, candidate.data(), candidate.size());
    ArmInstructionLimit(L);
    const int rc = lua->pcall(L, 2, 1, 0);
    if (rc != 0) {
      const char* message = lua->tolstring(L, -1, nullptr);
      LogWrite(g_log, 4, L"send to user lua error, call %S fail:%d %s", function, rc,
               qx::Utf8ToWideStd(message ? message : "").c_str());
      kept.push_back(site);
    } else {
      const bool answer = lua->toboolean(L, -1) != 0;
      // An include list keeps a site on a true answer, an exclude list on a false one. With
      // include false and is_exclude returning true, true == false fails and the site is left out.
      if (answer == include) kept.push_back(site);
    }
    // Pops one value, the answer or the error message, so the stack does not grow with the number
    // of sites.
    lua->settop(L, -2);
  }
  lua->close(L);
  return kept;
}

CSendToSomePerson::CSendToSomePerson() : CUIEventImpl<CSendToSomePerson>(kSendToLayout, kSendToDialogId) {}

HRESULT CreateSendToSomePersonObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CSendToSomePerson>(outer, riid, ppv);
}

HRESULT CSendToSomePerson::ShowModal(IUIComponent* parent, HWND owner, BSTR initId) {
  // Stored before the dialog runs, because OnCreateComponentFinish reads it to fill in the ID
  // field. A null initId leaves the field alone.
  m_strUserId = initId ? CString(initId) : CString();
  // The modal run keeps this object alive, whoever else lets it go meanwhile.
  IUnknownPtr self(static_cast<ISendToDialog*>(this));
  if (parent) {
    CDialogHelper(parent, kSendToLayout, kSendToDialogId).DoModal(this, 0);
  } else {
    CDialogHelper(owner, kSendToLayout, kSendToDialogId).DoModal(this, 0);
  }
  return S_OK;
}

// Handles the send buttons and the two messages this class posts to itself, and passes everything
// else to the base class. The creation event is passed on as well after its own handling.
HRESULT CSendToSomePerson::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                         LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  switch (event) {
    case qx::ui::kEventCreated:
      OnCreateComponentFinish(component, wParam);
      break;
    case qx::ui::kEventCommand:
      if (IsEventFromControl(wParam, L"ID_SENDTO") || IsEventFromControl(wParam, L"IDOK")) {
        OnSendTo(handled);
        return S_OK;
      }
      break;
    case kSendToDenyAllMessage:
      OnDenyAllNotify();
      *handled = TRUE;
      return S_OK;
    case kSendToContactNotExistMessage:
      OnContactNotExistNotify(lParam);
      *handled = TRUE;
      return S_OK;
    default:
      break;
  }
  return CUIEventImpl<CSendToSomePerson>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void CSendToSomePerson::OnCreateComponentFinish(IUIComponent* component, WPARAM created) {
  // Creation events that are not this dialog's own are ignored; otherwise the set-up below could
  // run more than once.
  if (!IsOwnCreateEvent(component, created)) return;
  SetRootComponent(component);
  IUIComponentPtr sites = FindChildComponent(component, L"ID_SENDTO_SITES_COMBOBOX");
  IUIComponentPtr idField = FindChildComponent(component, L"ID_SENDTO_USERID_EDIT");

  if (idField && !m_strUserId.IsEmpty()) {
    if (IUIComponentPtr inner = FindChildComponent(idField, L"ID_SENDTO_USERID_EDIT_EDIT_COMPONENT")) {
      SetComponentProperty(inner, L"Caption", m_strUserId);
      try {
        IXParamPtr caret = CreateIXParam();
        // Start and end are both the text length, which puts the caret after the last character
        // with nothing selected: 3 and 3 for "abc".
        PutXParamStartChar(caret, m_strUserId.GetLength());
        PutXParamEndChar(caret, m_strUserId.GetLength());
        SendCommand(inner, 155, caret);
      } catch (...) {
        // the caret stays where the framework put it
      }
    }
  }

  if (sites) {
    try {
      const std::vector<CString> candidates = ConfiguredSiteIds();
      // The list is stored before the items are added, in the same order, and OnSendTo relies on
      // item i being m_vecSiteList[i]. If an exception cuts the filling short, the items already
      // added still match.
      m_vecSiteList = FilterSendToSites(IsIncludeList(), candidates);
      CString userId, ownSite;
      if (SUCCEEDED(IMCU_GetCurrentUserID(userId)))
        ownSite = GetUserIdSite(CreateUserIdObject(_bstr_t(static_cast<const wchar_t*>(userId))));
      // Index 0 stays selected when the user's own site is not in the list.
      LONG selected = 0;
      for (size_t i = 0; i < m_vecSiteList.size(); ++i) {
        if (m_vecSiteList[i] == ownSite) selected = static_cast<LONG>(i);
        IXParamPtr item = CreateIXParam();
        PutXParamSzString(item, _bstr_t(static_cast<const wchar_t*>(SiteDisplayText(m_vecSiteList[i]))));
        SendCommand(sites, 832, item);
      }
      if (!m_vecSiteList.empty()) {
        IXParamPtr select = CreateIXParam();
        PutXParamSelect(select, selected);
        SendCommand(sites, 831, select);
      }
    } catch (...) {
      LogWrite(g_log, 4, L"CSendToSomePerson::OnCreateComponentFinishCSite Construction failed");
    }
  }

  // Registered even if the site list could not be built, so the dialog can still be closed over
  // the bus. OnSendToDlgClose takes the registrations back.
  AddRegisterMessage(L"im.biz.ui.sendtoonedlgclose", &CSendToSomePerson::OnSendToDlgClose, 3, true);
  AddRegisterMessage(L"im.biz.ui.denyall", &CSendToSomePerson::OnDenyAll, 0, true);
  AddRegisterMessage(L"im.biz.ui.contactnotexist", &CSendToSomePerson::OnContactNotExist, 0, true);
}

// Joins site and typed name, opens the chat, then asks for the dialog to close if the ID is a
// known contact. An empty name, after trimming, only brings up an error box and leaves the dialog
// open.
void CSendToSomePerson::OnSendTo(BOOL* handled) {
  IUIComponent* root = GetRootComponent();
  IUIComponentPtr sites = FindChildComponent(root, L"ID_SENDTO_SITES_COMBOBOX");
  IUIComponentPtr idField = FindChildComponent(root, L"ID_SENDTO_USERID_EDIT");
  if (sites) {
    CString typed;
    try {
      typed = GetChildPropertyText(root, L"ID_SENDTO_USERID_EDIT", L"Caption", CString());
    } catch (...) {
      typed.Empty();
    }
    typed.Trim();
    if (typed.IsEmpty()) {
      MessageBoxW(GetHwnd(), LoadUiTextOrEmpty(L"SendtoSth_Err_NoUser"), LoadUiTextOrEmpty(L"SendtoSth_Title"), 0x10);
      if (handled) *handled = TRUE;
      return;
    }
    LONG index = -1;
    try {
      IXParamPtr query = CreateIXParam();
      if (SUCCEEDED(sites->DoCommand(830, query))) index = GetXParamResult(query);
    } catch (...) {
      index = -1;
    }
    // The range check also covers the -1 left by a failed query. A selected "site1" and a typed
    // "bob" give "site1bob".
    if (index >= 0 && static_cast<size_t>(index) < m_vecSiteList.size()) m_strUserId = m_vecSiteList[index] + typed;
    if (!m_strUserId.IsEmpty()) OpenChatDlg(m_strUserId);
    SendCommand(idField, 498, nullptr);
  }
  // For an ID that is no contact of either kind the dialog stays open, and its window can still
  // receive the refused or not-found notice.
  if (!m_strUserId.IsEmpty() && (IMCM_isContact(m_strUserId) || IsWebMsgContact(m_strUserId))) {
    try {
      // Closing goes through the bus and ends in OnSendToDlgClose, not in a direct call from this
      // handler.
      PostOnDefaultBus(_bstr_t(L"im.biz.ui.sendtoonedlgclose"));
    } catch (...) {
      LogWrite(g_log, 4, L"CSendToSomePerson::OnSendTo post close failed");
    }
  }
  if (handled) *handled = TRUE;
}

// Unregisters before ending the dialog, so no further bus message is delivered to a dialog that is
// closing. Without a root component there is nothing to end.
void CSendToSomePerson::OnSendToDlgClose(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  IUIComponentPtr root = GetRootComponent();
  if (!root) return;
  RemoveAllRegisteredMessage();
  CDialogHelper::EndDialog(root, 1);
}

void CSendToSomePerson::OnDenyAll(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  if (!GetRootComponent()) return;
  PostMessageW(GetHwnd(), kSendToDenyAllMessage, 0, 0);
}

// Passes the uid to the window as a heap copy, since the local string is gone by the time a posted
// message is handled. An unreadable uid becomes an empty text. The message is marked as filtered
// even when there is no window.
void CSendToSomePerson::OnContactNotExist(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL* pbFiltered) {
  HWND hwnd = GetHwnd();
  if (hwnd && IsWindow(hwnd)) {
    CString uid;
    try {
      if (IXParamPtr tree = QueryXParam(param)) uid = GetXParamStringOrEmpty(tree, L"uid");
    } catch (...) {
      uid.Empty();
    }
    CString text;
    text.Format(L"%s", static_cast<const wchar_t*>(uid));
    auto* copy = new wchar_t[text.GetLength() + 1];
    std::wmemcpy(copy, static_cast<const wchar_t*>(text), text.GetLength() + 1);
    // Ownership moves with a successful post, and OnContactNotExistNotify frees the array; if the
    // post fails, it is freed here.
    if (!PostMessageW(hwnd, kSendToContactNotExistMessage, 0, reinterpret_cast<LPARAM>(copy))) delete[] copy;
  }
  if (pbFiltered) *pbFiltered = VARIANT_TRUE;
}

void CSendToSomePerson::OnDenyAllNotify() {
  MessageBoxW(GetHwnd(), LoadUiTextOrEmpty(L"this_user_decline_anyone_add_him"), LoadUiTextOrEmpty(L"ApplicationName"),
              0x30);
}

// Takes over the array made in OnContactNotExist. It is freed after the box is dismissed, as the
// box displays that very text.
void CSendToSomePerson::OnContactNotExistNotify(LPARAM text) {
  if (!text) return;
  wchar_t* owned = reinterpret_cast<wchar_t*>(text);
  MessageBoxW(GetHwnd(), owned, LoadUiTextOrEmpty(L"ApplicationName"), 0x30);
  delete[] owned;
}
