// Small doors into the core runtime's services: objects of the object table, the user's and the
// machine-wide options, usage tracking, the UI-units library's list items and the text codec.
//
// Options. The configuration database offers one IOptionStore per store (the machine-wide one and
// the current user's), and every road to a store ends at that one object: GetGlobalSettings and
// GetOptionStore below go IConfigDB -> Get{Machine,User}Store -> GetStore -> QueryInterface, while
// start-up code that goes GetMachineStore -> GetSettings -> GetIntValue reaches the same object
// (GetIntValue is its GetInt). A value written one way is read back the other way.
#pragma once
#include <type_traits>
#include <vector>

#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/services/configdb.h"
#include "platform/services/corecodec.h"
#include "platform/services/uac.h"
#include "platform/services/versioninfo.h"

_COM_SMARTPTR_TYPEDEF(IConfigDB, __uuidof(IConfigDB));
_COM_SMARTPTR_TYPEDEF(IConfigStore, __uuidof(IConfigStore));
_COM_SMARTPTR_TYPEDEF(IOptionStore, __uuidof(IOptionStore));
_COM_SMARTPTR_TYPEDEF(IUacClient, __uuidof(IUacClient));
_COM_SMARTPTR_TYPEDEF(IUacEventSource, __uuidof(IUacEventSource));
_COM_SMARTPTR_TYPEDEF(IVersionInfoService, __uuidof(IVersionInfoService));
_COM_SMARTPTR_TYPEDEF(ICoreCodec, __uuidof(ICoreCodec));

// The fixed interface ids of the getters below.
inline const IID& IID_UIAdapter_0D60() { static const IID i = qx::MakeGuid("0D6049F9-5BF9-4B88-882D-71911D7BDE54"); return i; }
inline const IID& IID_TribeAdService_25CC() { static const IID i = qx::MakeGuid("25CC002B-30CC-4D96-AD5B-A36BD0AE12A1"); return i; }
inline const IID& IID_DirProvider_ACCE() { static const IID i = qx::MakeGuid("ACCE8EDF-EE64-4058-B76D-A0EE6A019FD2"); return i; }
inline const IID& IID_TribeSettingWnd_48BE() { static const IID i = qx::MakeGuid("48BEA610-B55D-403C-BDE9-BC952BDB6C5A"); return i; }
inline const IID& IID_TribeChatDialogMgr_049E() { static const IID i = qx::MakeGuid("049E481B-26AC-4AD0-86A4-54FBE6E87985"); return i; }
inline const IID& IID_EmotionTextService_FBEA() { static const IID i = qx::MakeGuid("FBEAC62A-7D34-4BDC-85DD-CF8969AEF01B"); return i; }
inline const IID& IID_TribeMsgObject_4F66() { static const IID i = qx::MakeGuid("4F667F4E-FDCC-4567-8BBA-7127AD28E905"); return i; }

// ---- Objects of the core runtime (instance name "" = the default instance) ----------------------

// IZqCore::HasInstance; never creates. A null core is raised as zq::ComErrEx(E_POINTER).
HRESULT HasCoreObject(const GetCorePtr& core, REFCLSID clsid, const _bstr_t& instanceName, VARIANT_BOOL* exists);
HRESULT HasCoreObject(REFCLSID clsid, const _bstr_t& instanceName, VARIANT_BOOL* exists);
// IZqCore::RemoveInstance: the next ZqGetInstance of that id and name makes a new object.
HRESULT RemoveCoreObject(const GetCorePtr& core, REFCLSID clsid, const _bstr_t& instanceName);
HRESULT RemoveCoreObject(REFCLSID clsid, const _bstr_t& instanceName);

namespace qxcore_detail {
// Releases *out first, then ZqGetInstance with iid.
HRESULT GetReleaseFirst(IUnknown** out, REFIID iid, REFCLSID clsid, const _bstr_t& instanceName);
// ZqGetInstance into a temporary that replaces *out afterwards (the old pointer is released then,
// whatever the result).
HRESULT GetSwapAfter(IUnknown** out, REFIID iid, REFCLSID clsid, const _bstr_t& instanceName);
// Releases *out first, then a new object (IZqCore::CreateInstance, no outer object).
HRESULT CreateReleaseFirst(IUnknown** out, REFIID iid, REFCLSID clsid);
template <class T>
IUnknown** AsUnknownOut(T** out) {
  static_assert(std::is_base_of_v<IUnknown, T> || std::is_same_v<T, IUnknown>, "an interface pointer");
  return reinterpret_cast<IUnknown**>(out);
}
}  // namespace qxcore_detail

// ZqGetInstance asking for IUIAdapter, after releasing what *out held.
template <class T>
HRESULT CreateUIAdapterObject(T** out, REFCLSID clsid, const _bstr_t& instanceName) {
  return qxcore_detail::GetReleaseFirst(qxcore_detail::AsUnknownOut(out), IID_UIAdapter_0D60(), clsid, instanceName);
}
// Fixed-interface getters: release first (ITribeAdService, IDirProvider) or swap after
// (ITribeSettingWnd, ITribeChatDialogMgr, IEmotionTextService).
template <class T>
HRESULT CreateCoreObjectIid25CC(T** out, REFCLSID clsid, const _bstr_t& instanceName) {
  return qxcore_detail::GetReleaseFirst(qxcore_detail::AsUnknownOut(out), IID_TribeAdService_25CC(), clsid, instanceName);
}
template <class T>
HRESULT CreateCoreObjectIidACCE(T** out, REFCLSID clsid, const _bstr_t& instanceName) {
  return qxcore_detail::GetReleaseFirst(qxcore_detail::AsUnknownOut(out), IID_DirProvider_ACCE(), clsid, instanceName);
}
template <class T>
HRESULT CreateCoreObjectTyped(T** out, REFCLSID clsid, const _bstr_t& instanceName) {
  return qxcore_detail::GetSwapAfter(qxcore_detail::AsUnknownOut(out), IID_TribeSettingWnd_48BE(), clsid, instanceName);
}
template <class T>
HRESULT ZqGetInstanceIid049E(T** out, REFCLSID clsid, const _bstr_t& instanceName) {
  return qxcore_detail::GetSwapAfter(qxcore_detail::AsUnknownOut(out), IID_TribeChatDialogMgr_049E(), clsid, instanceName);
}
template <class T>
HRESULT ZqGetInstanceIidFBEA(T** out, REFCLSID clsid, const _bstr_t& instanceName) {
  return qxcore_detail::GetSwapAfter(qxcore_detail::AsUnknownOut(out), IID_EmotionTextService_FBEA(), clsid, instanceName);
}
// A new ITribeMsgObject (release first).
template <class T>
HRESULT CreateNewCoreObjectIid4F66(T** out, REFCLSID clsid) {
  return qxcore_detail::CreateReleaseFirst(qxcore_detail::AsUnknownOut(out), IID_TribeMsgObject_4F66(), clsid);
}

// HasCoreObject into *existed, then ZqGetInstance asking for iid, so the caller learns whether the
// object is new. A failure of either step (also a null core) is returned, not thrown.
HRESULT GetOrCreateCoreObject(VARIANT_BOOL* existed, void** out, REFIID iid, REFCLSID clsid, const _bstr_t& instanceName);
// The same asking for T's own interface id (IChatLogDBService, ISkinTargetComponent).
template <class T>
HRESULT GetOrCreateCoreObject(VARIANT_BOOL* existed, T** out, REFCLSID clsid, const _bstr_t& instanceName) {
  return GetOrCreateCoreObject(existed, reinterpret_cast<void**>(out), __uuidof(T), clsid, instanceName);
}

// IVersionInfoService::GetVersion; empty when the service cannot be had.
_bstr_t GetClientVersion();

// ---- Options ------------------------------------------------------------------------------------

// Releases *out, then ZqGetInstance asking for IConfigDB (callers pass CLSID_ConfigDB and "").
HRESULT CreateConfigDB(IConfigDB** out, REFCLSID clsid, const _bstr_t& instanceName);
// The current user's store / the machine-wide store; empty on any failure.
IOptionStorePtr GetOptionStore();
IOptionStorePtr GetGlobalSettings();

// By the VARIANT's kind (VT_I4, VT_BSTR, VT_BOOL, VT_I8) into its own value, which holds the
// caller's default: S_FALSE when the option was never written (the default stays). E_FAIL without
// a store, E_INVALIDARG for any other kind.
HRESULT GetOptionValue(const _bstr_t& name, VARIANT* value);
// The typed write, then Commit(name); the commit's result. E_FAIL without a store, E_UNEXPECTED for
// another kind (nothing written); a failed write is returned without a commit.
HRESULT SetOptionValue(const _bstr_t& name, const VARIANT& value);
// S_OK with the stored value, S_FALSE (value untouched) when absent, a failure as returned. A
// success of another kind raises zq::ComErrEx(E_INVALIDARG).
HRESULT GetIntOption(const _bstr_t& name, int& value);
HRESULT GetOptionString(const _bstr_t& name, CString& value);
// SetOptionValue of a VT_I4.
HRESULT SetIntOption(const _bstr_t& name, LONG value);
HRESULT SetOptionString(const _bstr_t& name, const CString& value);

// ---- Usage tracking -----------------------------------------------------------------------------

// The tracking client, or null; never throws.
void GetUACClient(IUacClientPtr& client);
// IUacClient::TrackValueEvent; nothing for a null client; the result is ignored.
void TrackUACEvent(IUacClient* client, int kind, CString text, int value);
// IUacClient::TrackListEvent with the items as repeated "item" elements of a parameter tree, which
// is released afterwards; nothing for a null client (or when the tree cannot be made).
void TrackUACEventWithList(IUacClient* client, int kind, CString name, std::vector<CString> items);

// ---- UI-units library ("ZURAVovod.dll" of the version directory) --------------------------------

// The export "LoadContactListConfig" with the argument; 0 when the library or the export cannot be
// had (then nothing is kept, and the next call tries again).
LONG_PTR LoadContactListConfig(LONG_PTR argument);
// The export "CreateContactListViewItem" (row kind, parent or style): a new list item, or null.
void* CreateContactListViewItem(LONG_PTR kind, LONG_PTR second);

// ---- Text codec ---------------------------------------------------------------------------------

// The bytes as a byte BSTR through a new codec object's Encode; a failure of either step is
// returned (and *text left null). The fourth value is not used.
HRESULT CallCoreCodec(const BYTE* bytes, int length, BSTR* text, int unused);
// CallCoreCodec with 4; on failure text is untouched.
HRESULT EncodeWithCoreCodec(const BYTE* bytes, int length, CString& text);
