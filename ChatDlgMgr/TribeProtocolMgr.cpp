/*
 * Turns tribe packets and notices from the message bus into message boxes, calls on the tribe
 * services or stored messages. Numeric protocol commands first become bus names through a naming
 * service that is looked up once and shared by the process; while it is absent those names are
 * empty and their handlers stay unregistered. The constructor registers four protocol names and
 * RegisterBusMessages the rest. A typical handler unpacks its packet, drops it silently if that
 * fails, converts GBK strings to wide text and picks an action by return code or entry kind. Join
 * requests from two different messages meet in HandleJoinRequest, where the AddTribeReq setting
 * decides their fate.
 */
#include "ChatDlgMgr/TribeProtocolMgr.h"

#include <atomic>
#include <cwchar>
#include <vector>

#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/MessageHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "core/ComErr.h"
#include "core/Crypto.h"
#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/services/imcu.h"
#include "platform/crypt/atlenc.h"
#include "platform/services/qxsession.h"
#include "platform/services/tribeservices.h"
#include "platform/ui/uibase.h"
#include "platform/ui/uicore.h"

namespace {
QX_DEFINE_LOGGER(g_log, L"TribeProtocol");


constexpr const wchar_t kProtocolCategory[] = L"protocol.im";
// These ids reach the naming service as lower-case hex text without a prefix or leading zeros, so
// this one is asked for as "6020015".
constexpr uint32_t kCmdTribeMsg = 0x6020015;
constexpr uint32_t kCmdTribeSysMsg = 0x6020017;
constexpr uint32_t kCmdAskJoinRsp = 0x6010009;
constexpr uint32_t kCmdInviteJoinRsp = 0x6010008;
constexpr uint32_t kCmdBindAccount = 0x1020040;

// Set until the first name is asked for: the lookup is tried once per process.
std::atomic<bool> g_lookupPending{true};
// Holds the reference that ZqGetInstance handed out, for the life of the process or until
// ResetProtocolNameService releases it. Null means not looked up yet or not available, and callers
// then get empty names.
std::atomic<IProtocolNameService*> g_nameService{nullptr};

// Packet strings are bytes in code page 936 (GBK); they must pass through here before they are
// shown, compared or handed to a service as text.
CString Wide(const std::string& gbk) { return CString(qx::MultiByteToWide(936, gbk).c_str()); }

_COM_SMARTPTR_TYPEDEF(ITribeProtocolService, __uuidof(ITribeProtocolService));
_COM_SMARTPTR_TYPEDEF(IBindAccountService, __uuidof(IBindAccountService));

// The three box forms the handlers use; the caption is "mainframetitle" unless named.
void BoxWithoutOwner(const CString& text, UINT flags) {
  CString caption = LoadUiTextString(L"mainframetitle");
  CUICallHelper::UIMessageBox(nullptr, text, caption, flags);
}
void BoxOnCurrentComponent(const CString& text, UINT flags) {
  IUIComponentPtr owner;
  // The owner stays null when there is no UI core or no current component, and the box is then
  // shown without one. Attach takes over the reference GetCurrentComponent returned, so no extra
  // AddRef is made and the smart pointer releases it on return.
  if (IUICore* core = GetUICoreInstance()) {
    IUIComponent* current = nullptr;
    if (SUCCEEDED(core->GetCurrentComponent(&current)) && current) owner.Attach(current);
  }
  CString caption = LoadUiTextString(L"mainframetitle");
  CUICallHelper::UIMessageBox(owner.GetInterfacePtr(), text, caption, flags);
}
void KeyBoxWithoutOwner(const wchar_t* key, UINT flags) { BoxWithoutOwner(LoadUiTextString(key), flags); }

}  // namespace

namespace qxtest {
void ResetProtocolNameService() {
  // The pointer is swapped out before it is released, so the global no longer refers to the old
  // object; setting the flag afterwards lets the next MakeProtocolBusName look the service up
  // again.
  if (IProtocolNameService* old = g_nameService.exchange(nullptr)) old->Release();
  g_lookupPending.store(true);
}
}  // namespace qxtest

// Asks the naming service for the bus name of one command in a category. An empty result means
// there is no service or no name for the command, and callers must check for it before they
// subscribe.
CString MakeProtocolBusName(const CString& category, uint32_t commandId) {
  CString hex;
  hex.Format(L"%x", commandId);
  // The exchange lets just one caller do the lookup. The flag is cleared before the attempt, so a
  // failed lookup is not repeated and later calls go straight to the null check below.
  if (g_lookupPending.exchange(false)) {
    try {
      IProtocolNameService* service = nullptr;
      CheckHResult(ZqGetInstance(GetCorePtr(), __uuidof(ProtocolNameService), _bstr_t(L""),
                                 __uuidof(IProtocolNameService), &service));
      g_nameService.store(service);
    } catch (const _com_error& e) {
      LogWrite(g_log, 4, L"MakeProtocolBusName: no naming service, hr:%x", e.Error());
    }
  }
  IProtocolNameService* service = g_nameService.load();
  if (!service) return CString();
  BSTR name = nullptr;
  HRESULT hr = service->GetProtocolName(_bstr_t(category.GetString()), _bstr_t(hex.GetString()), &name);
  // Only S_OK counts; another success code also gives an empty name. The text is copied before the
  // BSTR is freed, and the free runs on failure too because SysFreeString accepts null.
  CString result = hr == S_OK && name ? CString(name) : CString();
  SysFreeString(name);
  return result;
}

// Ends the name with exactly one added dot if it lacks one, then appends the suffix as Base64 of
// its GBK bytes. "a.b" with no suffix gives "a.b.", "a.b." stays as it is, and "a.b" with suffix
// "abc" gives "a.b.YWJj". Encoding keeps dots inside the suffix from being read as name
// separators.
CString BuildSubscriptionName(const CString& name, const CString& suffix) {
  CString out = name;
  if (out.IsEmpty() || out[out.GetLength() - 1] != L'.') out += L".";
  if (!suffix.IsEmpty()) {
    const std::string bytes = qx::WideToMultiByte(936, std::wstring(suffix.GetString()));
    out += CString(qx::MultiByteToWide(CP_UTF8, Base64EncodeBuffer(bytes.data(), static_cast<int>(bytes.size()),
                                                                   ATL_BASE64_FLAG_NONE)).c_str());
  }
  return out;
}

// Reverses the suffix half of BuildSubscriptionName: Base64 to bytes, then GBK to wide text. Pass
// only the part after the name's final dot, so "YWJj" gives "abc".
CString DecodeNameSuffix(const CString& encoded) {
  std::string bytes;
  Base64DecodeText(bytes, encoded, CP_UTF8);
  return Wide(bytes);
}

// Replaces each %s or %S with the next text and %% with a single percent sign. "%s: %s, 100%%"
// with "A" and "B" gives "A: B, 100%". Placeholders beyond the supplied texts become empty and
// surplus texts are ignored. Inserted text is not scanned again, so a percent sign in a user's
// message cannot consume a later argument, as it could with a printf-style call.
CString FillTextFormat(const CString& format, std::initializer_list<CString> texts) {
  CString out;
  auto next = texts.begin();
  const int n = format.GetLength();
  for (int i = 0; i < n; ++i) {
    wchar_t c = format[i];
    // The length test keeps a lone percent sign at the end from reading past the text; it is
    // copied as an ordinary character, as are unknown forms such as %d.
    if (c == L'%' && i + 1 < n) {
      wchar_t d = format[i + 1];
      if (d == L'%') {
        out += L"%";
        ++i;
        continue;
      }
      if (d == L's' || d == L'S') {
        if (next != texts.end()) out += *next++;
        ++i;
        continue;
      }
    }
    out.AppendChar(c);
  }
  return out;
}

// Fetches the "data" text and decodes it into the record's byte string. The record is written only
// at the very end, so on an error return it still holds its earlier contents. A successful read
// that yields no text is treated as empty data.
HRESULT ReadTribeNotifyData(IUnknown* param, TribeNotifyData& record) {
  if (!param) return E_POINTER;
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return E_NOINTERFACE;
  BSTR text = nullptr;
  HRESULT hr = tree->GetStringByName(L"data", &text);
  const CString encoded = SUCCEEDED(hr) && text ? CString(text) : CString();
  // Freed before the result is tested so that the failing path does not leak the string.
  SysFreeString(text);
  if (FAILED(hr)) return hr;
  // The byte string travels in the tree as Base64 text.
  std::string bytes;
  Base64DecodeText(bytes, encoded, CP_UTF8);
  record.data = std::move(bytes);
  return S_OK;
}

// The counterpart of ReadTribeNotifyData: bytes go in as Base64 so that zero bytes and non-text
// values survive in a string field. Returns null when no tree could be created, so callers must
// check. The flag keeps the encoder from inserting line breaks.
IXParamPtr MakeTribeNotifyData(const std::string& bytes) {
  IXParamPtr tree = CreateIXParam();
  const std::string encoded = Base64EncodeBuffer(bytes.data(), static_cast<int>(bytes.size()), ATL_BASE64_FLAG_NOCRLF);
  if (tree) tree->SetStringByName(L"data", qx::MultiByteToWide(CP_UTF8, encoded).c_str());
  return tree;
}

namespace {
// Shared front end of the record readers: rejects a null param with E_POINTER and a param that is
// no tree with E_NOINTERFACE, then lets ZqXParamToClass drive the field reads.
template <class Fill>
HRESULT ReadRecord(IUnknown* param, Fill fill) {
  if (!param) return E_POINTER;
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return E_NOINTERFACE;
  // ZqXParamToClass works on an object with a Serialize method; this local type adapts a lambda to
  // that shape. It keeps only a reference to the lambda, which is enough because both live until
  // the call returns.
  struct Reader {
    Fill& fill;
    void Serialize(const XParamNodeReader& r) { fill(r); }
  } reader{fill};
  return ZqXParamToClass(tree.GetInterfacePtr(), reader);
}
}  // namespace

// The quoted names are the keys looked up in the tree, so they must match what the sender writes,
// whatever the C++ members are called. The result is that of ReadRecord, including E_POINTER for a
// null param.
HRESULT ReadTribeAddMemberRsp(IUnknown* param, TribeAddMemberRsp& rec) {
  return ReadRecord(param, [&](const XParamNodeReader& r) {
    ReadByteField(r, {L"m_rspCode", &rec.m_rspCode});
    ReadStringField(r, {L"m_userId", &rec.m_userId});
    ReadStringField(r, {L"m_managerId", &rec.m_managerId});
    ReadStringField(r, {L"m_addDate", &rec.m_addDate});
    ReadStringField(r, {L"m_remark", &rec.m_remark});
  });
}

// The keys of this record carry no "m_" prefix, unlike those of the add-member record; renaming
// them for uniformity would break the lookup.
HRESULT ReadTribeChangeLevelRsp(IUnknown* param, TribeChangeLevelRsp& rec) {
  return ReadRecord(param, [&](const XParamNodeReader& r) {
    ReadByteField(r, {L"retcode", &rec.retcode});
    ReadStringField(r, {L"sMemberId", &rec.sMemberId});
    ReadByteField(r, {L"level", &rec.level});
  });
}

// ---- the manager ---------------------------------------------------------------------------------

template <class F>
void CTribeProtocolManager::RegisterProtocolName(BusBase& bus, const CString& name, bool prefix, F handler) {
  // An empty name is what MakeProtocolBusName returns without a naming service. Without this test
  // the dotted form would subscribe to a bare ".".
  if (name.IsEmpty()) {
    LogWrite(g_log, 4, L"CTribeProtocolManager: empty protocol name, not registered");
    return;
  }
  // The pointer from the temporary name stays valid because the temporary lives until the end of
  // the whole statement, after AddRegisterMessage has returned. Splitting this into a separate
  // pointer variable would leave that pointer dangling.
  bus.AddRegisterMessage(prefix ? BuildSubscriptionName(name, CString()).GetString() : name.GetString(), handler, 3,
                         true);
}

// Subscribes the handlers with fixed bus names, plus the bind-account command, whose name is
// resolved here and not kept. Names given to the prefix lambda get a trailing dot; those
// registered directly are used as written, so the choice of form is part of each subscription.
void CTribeProtocolManager::RegisterBusMessages(BusBase& bus) {
  auto prefix = [&bus](const wchar_t* name, auto handler) {
    bus.AddRegisterMessage(BuildSubscriptionName(name, CString()).GetString(), handler, 3, true);
  };
  prefix(L"im.biz.tribe.imntfaskjointribe", &CTribeProtocolManager::OnNtfAskJoinTribe);
  prefix(L"im.biz.tribe.imrspexamaskjointribe", &CTribeProtocolManager::OnRspExamAskJoinTribe);
  bus.AddRegisterMessage(L"im.biz.tribe.imrspvisittribe", &CTribeProtocolManager::OnRspVisitTribe, 3, true);
  prefix(L"im.biz.tribe.imrspquittribe", &CTribeProtocolManager::OnRspQuitTribe);
  prefix(L"im.biz.tribe.imrspclosetribe", &CTribeProtocolManager::OnRspCloseTribe);
  bus.AddRegisterMessage(L"im.biz.tribe.imntfinvitetribe", &CTribeProtocolManager::OnNtfInviteTribe, 3, true);
  prefix(L"im.biz.tribe.imrspaddtribeblack", &CTribeProtocolManager::OnRspAddTribeBlack);
  prefix(L"im.biz.tribe.imrspchgleveltribemember", &CTribeProtocolManager::OnRspChgLevelTribeMember);
  RegisterProtocolName(bus, MakeProtocolBusName(kProtocolCategory, kCmdBindAccount), false,
                       &CTribeProtocolManager::OnBindAccountNotice);
  bus.AddRegisterMessage(L"im.ui.tribe.shallowlogintimeout", &CTribeProtocolManager::OnShallowLoginTimeout, 3, true);
  prefix(L"im.biz.tribe.recommendtribe", &CTribeProtocolManager::OnRspRecommendTribe);
  prefix(L"im.biz.tribe.authrecommend", &CTribeProtocolManager::OnRspAuthRecommend);
  // Differs by one letter from "recommendtribe" above, and the two lead to different handlers:
  // that one reports the result of a recommendation, this one shows a recommendation that was
  // received. Both spellings must stay.
  prefix(L"im.biz.tribe.recommandtribe", &CTribeProtocolManager::OnNtfRecommendTribe);
}

HRESULT CreateTribeProtocolManagerObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CTribeProtocolManager>(outer, riid, ppv);
}

// The names are resolved in the initializer list, so they are ready when the body subscribes with
// them. The first of these calls may also trigger the process-wide naming service lookup.
CTribeProtocolManager::CTribeProtocolManager()
    : m_strTribeMsgName(MakeProtocolBusName(kProtocolCategory, kCmdTribeMsg)),
      m_strTribeSysMsgName(MakeProtocolBusName(kProtocolCategory, kCmdTribeSysMsg)),
      m_strAskJoinRspName(MakeProtocolBusName(kProtocolCategory, kCmdAskJoinRsp)),
      m_strInviteJoinRspName(MakeProtocolBusName(kProtocolCategory, kCmdInviteJoinRsp)) {
  BusBase& bus = *this;
  RegisterProtocolName(bus, m_strAskJoinRspName, true, &CTribeProtocolManager::OnRspAskJoinTribe);
  RegisterProtocolName(bus, m_strTribeMsgName, true, &CTribeProtocolManager::OnNtfTribeMsg);
  RegisterProtocolName(bus, m_strInviteJoinRspName, false, &CTribeProtocolManager::OnRspInviteJoinTribe);
  RegisterProtocolName(bus, m_strTribeSysMsgName, true, &CTribeProtocolManager::OnNtfTribeSysMsg);
}

// ---- results of the user's own requests ---------------------------------------------------------

void CTribeProtocolManager::OnRspAskJoinTribe(const _bstr_t&, IUnknownPtr param) {
  CImRspAskJointribe rsp;
  if (!param || FAILED(UnpackTribePacket(param, rsp))) return;
  const CString tribeId = Wide(rsp.m_tribeId), text = Wide(rsp.m_text);
  // Fills the message text first and the tribe id second, so the UI strings for codes 3 and 8 must
  // have their placeholders in that order.
  auto formatted = [&](const wchar_t* key) {
    BoxWithoutOwner(FillTextFormat(LoadUiTextString(key), {text, tribeId}), 0x10);
  };
  // Codes 5 and 6 are not errors: the join needs a further step from the user, an answer for 5 or
  // a validation for 6, and the service takes over. Without the service nothing is shown.
  auto service = [&](bool validation) {
    auto tribes = GetDefaultService<ITribeProtocolServicePtr>(__uuidof(TribeProtocolService));
    if (!tribes) return;
    if (validation)
      tribes->OnAskJoinNeedsValidation(_bstr_t(tribeId.GetString()), _bstr_t(text.GetString()));
    else
      tribes->OnAskJoinNeedsAnswer(_bstr_t(tribeId.GetString()), _bstr_t(text.GetString()));
  };
  switch (rsp.m_retcode) {
    case 0: case 7: case 10: return;
    case 1: return KeyBoxWithoutOwner(L"tribe.err.askjoin.err1", 0x10);
    case 2: return KeyBoxWithoutOwner(L"tribe.err.askjoin.err2", 0x10);
    case 3: return formatted(L"tribe.err.askjoin.err3");
    case 4: return KeyBoxWithoutOwner(L"tribe.err.askjoin.err4", 0x10);
    case 5: return service(false);
    case 6: return service(true);
    case 8: return formatted(L"tribe.err.askjoin.err8");
    case 9: return KeyBoxWithoutOwner(L"tribe.err.askjoin.err9", 0x10);
    // The key suffix is the code in hex, so 11 becomes "errb". Codes with no case of their own
    // share the "errff" text.
    case 11: return KeyBoxWithoutOwner(L"tribe.err.askjoin.errb", 0x10);
    default: return KeyBoxWithoutOwner(L"tribe.err.askjoin.errff", 0x10);
  }
}

void CTribeProtocolManager::OnRspExamAskJoinTribe(const _bstr_t&, IUnknownPtr param) {
  CImRspExamAskjointribe rsp;
  if (!param || FAILED(UnpackTribePacket(param, rsp)) || rsp.m_retcode == 0) return;
  CString key = L"tribe.err.examaskjoin.errff";
  // Codes 1 to 6 have their own text: 4 gives "tribe.err.examaskjoin.err4", while 7 keeps the
  // general "errff" key. The cast makes the argument match %d in the variable argument list.
  if (rsp.m_retcode <= 6) key.Format(L"tribe.err.examaskjoin.err%d", static_cast<int>(rsp.m_retcode));
  KeyBoxWithoutOwner(key, 0x10);
}

void CTribeProtocolManager::OnRspVisitTribe(const _bstr_t&, IUnknownPtr param) {
  CImRspVisitTribe rsp;
  if (!param || FAILED(UnpackTribePacket(param, rsp))) return;
  const CString tribeId = Wide(rsp.m_tribeId);
  const wchar_t* key = nullptr;
  switch (rsp.m_retcode) {
    case 0:
      OpenTribeChatDlg(tribeId);
      return;
    // Code 2 alone does not say why the visit failed, so the tribe's state is looked up: 5 selects
    // "err2", 1 to 3 select "err21". With another state, or when the lookup fails, no box appears.
    case 2: {
      auto tribes = GetDefaultService<ITribeServicePtr>(CLSID_TribeService);
      if (!tribes) return;
      ITribePtr tribe;
      if (FAILED(tribes->GetTribeInfo(_bstr_t(tribeId.GetString()), &tribe)) || !tribe) return;
      TribeInfoRecord info;
      if (FAILED(tribe->FillTribeInfo(&info))) return;
      if (info.state == 5) key = L"tribe.err.visit.err2";
      else if (info.state >= 1 && info.state <= 3) key = L"tribe.err.visit.err21";
      break;
    }
    case 3: key = L"tribe.err.visit.err3"; break;
    case 4: key = L"tribe.err.visit.err4"; break;
    case 8: key = L"tribe.err.visit.err8"; break;
    // Borrows the text of the join request's code 11.
    case 11: key = L"tribe.err.askjoin.errb"; break;
    default: break;
  }
  // A result without a text key shows nothing: an empty box tells the user nothing.
  if (key) KeyBoxWithoutOwner(key, 0x10);
}

void CTribeProtocolManager::OnRspQuitTribe(const _bstr_t&, IUnknownPtr param) {
  CImRspQuitTribe rsp;
  // Success is silent here; only a non-zero code produces a box.
  if (!param || FAILED(UnpackTribePacket(param, rsp)) || rsp.m_retcode == 0) return;
  BoxOnCurrentComponent(LoadUiTextString(L"tribe.quit.fail.tip"), 0x40);
}

void CTribeProtocolManager::OnRspCloseTribe(const _bstr_t&, IUnknownPtr param) {
  CImRspCloseTribe rsp;
  if (!param || FAILED(UnpackTribePacket(param, rsp))) return;
  // Both outcomes are reported, and only the success text takes the tribe id as an argument.
  if (rsp.m_retcode == 0)
    BoxOnCurrentComponent(FillTextFormat(LoadUiTextString(L"tribe.disable.success.tip"), {Wide(rsp.m_tribeId)}), 0x40);
  else
    BoxOnCurrentComponent(LoadUiTextString(L"tribe.disable.fail.tip"), 0x40);
}

void CTribeProtocolManager::OnRspInviteJoinTribe(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  CImRspOninviteJointribe rsp;
  if (FAILED(UnpackTribePacket(tree, rsp))) return;
  const wchar_t* key = nullptr;
  switch (rsp.m_retcode) {
    // Codes 0 and 2 end quietly; any code other than 1 and 3 falls back to the general failure
    // text.
    case 0: case 2: return;
    case 1: key = L"tribe_oninvite_selfmax"; break;
    case 3: key = L"tribe_oninvite_tribemax"; break;
    default: key = L"tribe_oninvite_failedother"; break;
  }
  UiTextMessageBox(L"ApplicationName", LoadUiTextString(key), nullptr, 0);
}

void CTribeProtocolManager::OnNtfTribeMsg(const _bstr_t&, IUnknownPtr param) {
  CImNtfTribemsg ntf;
  if (param) UnpackTribePacket(param, ntf);  // decoded and dropped: the tribe dialogs show messages
}

// The param is passed on without unpacking. The same OnInvitation call also receives the trees
// that OnNtfTribeSysMsg builds for entries of kind 0x43, so the service sees invitations from both
// routes.
void CTribeProtocolManager::OnNtfInviteTribe(const _bstr_t&, IUnknownPtr param) {
  if (auto tribes = GetDefaultService<ITribeProtocolServicePtr>(__uuidof(TribeProtocolService)))
    tribes->OnInvitation(param.GetInterfacePtr());
}

void CTribeProtocolManager::OnBindAccountNotice(const _bstr_t&, IUnknownPtr param) {
  if (!param) return;
  auto binding = GetDefaultService<IBindAccountServicePtr>(__uuidof(BindAccountService));
  if (!binding) return;
  IUnknownPtr keep = param;
  binding->SetNetBuffer(QueryXParam(keep).GetInterfacePtr());
  binding->Reserved3();  // position 3: the binding component runs what it was handed
}

void CTribeProtocolManager::OnShallowLoginTimeout(const _bstr_t&, IUnknownPtr) {
  BoxOnCurrentComponent(LoadUiTextString(L"tribe.shallowlogin.timeout.tip"), 0x10);
}

void CTribeProtocolManager::OnRspAddTribeBlack(const _bstr_t&, IUnknownPtr param) {
  TribeAddMemberRsp rsp;
  // A null param needs no test of its own because ReadRecord turns it into E_POINTER. Only code 3
  // is worth a box; other results stay silent.
  if (SUCCEEDED(ReadTribeAddMemberRsp(param, rsp)) && rsp.m_rspCode == 3)
    KeyBoxWithoutOwner(L"tribeaddblackfull", 0x10);
}

void CTribeProtocolManager::OnRspChgLevelTribeMember(const _bstr_t&, IUnknownPtr param) {
  if (!param) return;
  TribeChangeLevelRsp rsp;
  // Stricter than a SUCCEEDED test: a success code other than S_OK also stops here.
  if (ReadTribeChangeLevelRsp(param, rsp) != S_OK) return;
  const wchar_t* key = nullptr;
  switch (rsp.retcode) {
    case 1: key = L"tribe.err.chglvl.err1"; break;
    case 2: key = L"tribe.err.chglvl.err2"; break;
    case 3: key = L"tribe.err.chglvl.err3"; break;
    case 255: key = L"tribe.err.chglvl.errff"; break;
    default: return;
  }
  KeyBoxWithoutOwner(key, 0x30);
}

// ---- join requests, system messages and recommendations ------------------------------------------

IXParamPtr MakeTribeJoinReqXParam(const TribeJoinReqParam& param) {
  IXParamPtr tree;
  // Failure leaves as an exception, not as a null tree, so callers need a catch for _com_error if
  // they must not throw.
  ThrowIfFailed(ZqXParamFromClass(&tree, param));
  return tree;
}

namespace {

// What handling one join request leaves for the rest of the handler.
enum class JoinOutcome { kContinue, kEndHandler };

// The leading number of the text, as the C runtime reads it ("abc" is 0).
long long LeadingNumber(const CString& text) { return std::wcstoll(text.GetString(), nullptr, 10); }

// Applies the AddTribeReq setting to one request. Unset, "0" or text without a leading number such
// as "abc" gives mode 0 and stores the request as a pending message; "1" answers it at once
// through the tribe service; "2" or another number does nothing.
JoinOutcome HandleJoinRequest(const CString& tribeId, const CString& senderId, const CString& text,
                              const USHORT* messageType) {
  const CString setting = IMCU_GetConfig(L"AddTribeReq", L"");
  const long long mode = setting.IsEmpty() ? 0 : LeadingNumber(setting);
  if (mode == 0) {
    auto store = GetDefaultService<IMessageBoxServicePtr>(CLSID_MessageBoxService);
    // A missing message store skips just this request, whereas a missing tribe service in mode 1
    // ends the caller's whole handler. The two return values keep that difference.
    if (!store) return JoinOutcome::kContinue;
    CIMTextMessage pending;
    IMCU_GetCurrentUserID(pending.contactId);
    pending.senderId = senderId;
    pending.groupId = tribeId;
    pending.text = text;
    pending.time = qx::ClockTimeT();
    pending.tag = L"KTP";
    // A null pointer leaves the message's default type in place. OnNtfAskJoinTribe passes 2 and
    // the system message route passes null.
    if (messageType) pending.type = *messageType;
    store->NotifyChatOpened(4, _bstr_t(senderId.GetString()), _bstr_t(tribeId.GetString()), -1);
    store->AddMessages(4, &pending, 1);
    return JoinOutcome::kContinue;
  }
  if (mode != 1) return JoinOutcome::kContinue;
  auto tribes = GetDefaultService<ITribeProtocolServicePtr>(__uuidof(TribeProtocolService));
  if (!tribes) return JoinOutcome::kEndHandler;
  tribes->AnswerJoinRequest(_bstr_t(tribeId.GetString()), _bstr_t(senderId.GetString()), _bstr_t(text.GetString()), 1);
  return JoinOutcome::kContinue;
}

CString Item(const std::wstring& xml, const wchar_t* tag, bool flag) {
  return CString(IMTM_GetXMLItem(xml, tag, -1, flag).c_str());
}
// Through the thread's ANSI code page and back as GBK: unchanged where that page is GBK.
CString ThroughAnsi(const CString& text) {
  return Wide(qx::WideToMultiByte(CP_THREAD_ACP, std::wstring(text.GetString())));
}

}  // namespace

void CTribeProtocolManager::OnNtfAskJoinTribe(const _bstr_t&, IUnknownPtr param) {
  CImNtfAskJointribe ntf;
  // Only kind 2 is treated as a request to handle; other kinds are dropped before the setting is
  // read.
  if (!param || FAILED(UnpackTribePacket(param, ntf)) || ntf.m_kind != 2) return;
  const USHORT type = 2;
  // The outcome is ignored because nothing follows this one request. The pointer to the local type
  // is valid for the whole call.
  HandleJoinRequest(Wide(ntf.m_tribeId), Wide(ntf.m_senderId), Wide(ntf.m_text), &type);
}

void CTribeProtocolManager::OnNtfTribeSysMsg(const _bstr_t&, IUnknownPtr param) {
  CImNtfTribeSysmsg ntf;
  if (!param || FAILED(UnpackTribePacket(param, ntf))) return;
  const CString packetTribe = Wide(ntf.m_tribeId);
  // Entries are handled in packet order and unknown kinds are skipped. Each return inside the loop
  // gives up the remaining entries as well, for instance when the tribe service is absent.
  for (const TribeSysEntry& entry : ntf.m_entries) {
    const std::wstring xml = qx::MultiByteToWide(936, entry.xml);
    if (entry.kind == 0x42) {
      const CString name = Item(xml, L"<tribeName>", true), remark = Item(xml, L"<remark>", true);
      auto tribes = GetDefaultService<ITribeProtocolServicePtr>(__uuidof(TribeProtocolService));
      if (!tribes) return;
      tribes->ShowSystemMessage(_bstr_t(packetTribe.GetString()), _bstr_t(name.GetString()),
                                _bstr_t(remark.GetString()));
    } else if (entry.kind == 0x40) {
      Item(xml, L"<toId>", false);
      const CString from = Item(xml, L"<fromId>", false), info = Item(xml, L"<info>", true);
      const CString tribeId = Item(xml, L"<tribeId>", true);
      Item(xml, L"<tribeName>", true);
      // A mismatch is logged but does not stop the request; the id from the entry, not the
      // packet's, is the one passed on.
      if (tribeId != packetTribe)
        LogWrite(g_log, 3, L"OnNtfTribeSysMsg: join request for tribe %s in a message of tribe %s", tribeId.GetString(),
                 packetTribe.GetString());
      if (HandleJoinRequest(tribeId, from, info, nullptr) == JoinOutcome::kEndHandler) return;
    } else if (entry.kind == 0x43) {
      TribeJoinReqParam req;
      req.sManageId = ThroughAnsi(Item(xml, L"<fromId>", false));
      req.sMessage = ThroughAnsi(Item(xml, L"<info>", false));
      req.sValidateCode = ThroughAnsi(Item(xml, L"<validCode>", false));
      req.sTribeName = ThroughAnsi(Item(xml, L"<tribeName>", true));
      const CString group = ThroughAnsi(Item(xml, L"<groupId>", false));
      // The tribe id comes from the packet here, unlike the 0x40 branch, which reads it from the
      // entry's XML.
      req.sTribeId = ThroughAnsi(packetTribe);
      // "12ab" gives 12, and text without a leading number gives 0, the same as an absent group.
      req.nGroup = group.IsEmpty() ? 0 : LeadingNumber(group);
      auto tribes = GetDefaultService<ITribeProtocolServicePtr>(__uuidof(TribeProtocolService));
      if (!tribes) return;
      IXParamPtr tree;
      try {
        tree = MakeTribeJoinReqXParam(req);
      } catch (const _com_error& e) {
        // Nothing a handler throws may reach the bus; the rest of the message goes with it.
        LogWrite(g_log, 4, L"OnNtfTribeSysMsg: join request tree not made, hr:%x", e.Error());
        return;
      }
      tribes->OnInvitation(tree.GetInterfacePtr());
    }
  }
}

void CTribeProtocolManager::OnRspRecommendTribe(const _bstr_t&, IUnknownPtr param) {
  CImRspRecommendTribe rsp;
  if (!param || FAILED(UnpackTribePacket(param, rsp))) return;
  // Recommendation results carry their own caption, so they call UIMessageBox directly and bypass
  // the helpers, which fix the caption to "mainframetitle".
  const CString caption = LoadUiTextString(L"tribe.recommendtribe.title2");
  if (rsp.m_retcode == 0)
    CUICallHelper::UIMessageBox(nullptr, LoadUiTextString(L"tribe.err.recommendtribe.ok"), caption, 0x40);
  else
    CUICallHelper::UIMessageBox(nullptr, LoadUiTextString(L"tribe.err.recommendtribe.err"), caption, 0x10);
}

void CTribeProtocolManager::OnRspAuthRecommend(const _bstr_t&, IUnknownPtr param) {
  CImRspAuthRecommend rsp;
  // A packet with a non-empty second field is ignored entirely, whatever its return code.
  if (!param || FAILED(UnpackTribePacket(param, rsp)) || !rsp.m_second.empty()) return;
  const CString caption = LoadUiTextString(L"tribe.authrecommend.title");
  if (rsp.m_retcode == 0)
    CUICallHelper::UIMessageBox(nullptr, LoadUiTextString(L"tribe.err.authrecommend.ok"), caption, 0x40);
  else
    CUICallHelper::UIMessageBox(nullptr, LoadUiTextString(L"tribe.err.authrecommend.err"), caption, 0x10);
}

void CTribeProtocolManager::OnNtfRecommendTribe(const _bstr_t&, IUnknownPtr param) {
  CImNtfRecommendTribe ntf;
  if (!param || FAILED(UnpackTribePacket(param, ntf)) || ntf.m_list.empty()) return;
  CString joined;
  // The separator is added before every item but the first, so three items give "A/B/C" and a
  // single item has no slash. The list is known to be non-empty at this point.
  for (size_t i = 0; i < ntf.m_list.size(); ++i) {
    if (i) joined += L"/";
    joined += Wide(ntf.m_list[i]);
  }
  auto tribes = GetDefaultService<ITribeProtocolServicePtr>(__uuidof(TribeProtocolService));
  if (!tribes) return;
  // The joined list sits between the second and third fields, so the argument order is not the
  // order of the field names. The temporary strings live until the call returns.
  tribes->ShowRecommendation(_bstr_t(Wide(ntf.m_first).GetString()), _bstr_t(Wide(ntf.m_second).GetString()),
                             _bstr_t(joined.GetString()), _bstr_t(Wide(ntf.m_third).GetString()), 0, 0);
}
