/*
 * Takes one protocol line, splits it into scheme, command and parameters, and starts the matching
 * action. DispatchCmdLine is the entry point: web lines are posted to the internal browser, zorim
 * lines are handed on unparsed, and rellx and quexo lines go on with their parsed parts. A site
 * request is built as JSON, packed, and passed to the packet service with the current user's id,
 * while a plugin command ends in a workbench call. The one piece of state shared between calls is
 * the user id source, which a mutex guards. Outcomes travel back as HRESULTs, and S_FALSE marks a
 * rellx line that was refused or not known.
 */
#include "core/ZorProtocolDispatcher.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/TextHelpers.h"
#include "core/UiText.h"
#include "platform/qxutils/pluginprotocol.h"
#include "platform/services/extcmd.h"
#include "platform/services/siteapp.h"
#include "platform/services/versioninfo.h"
#include "platform/services/workbench.h"
#include "platform/ui/uibase.h"
#include "platform/win/shell.h"
#include "platform/zqcore/taskpool.h"

QX_DEFINE_LOGGER(g_log, L"ZorProtocolDispatcher");

namespace {

// The slashes belong to the set so that "//p2sconversation/package/" becomes
// "p2sconversation/package": the outer ones go, the inner one stays and is part of the command
// name.
const wchar_t kTrimSet[] = L"/\\ \t\r\n";
const wchar_t kOwnDomainLabel[] = L"velzor";
// Counts the terminator too, so 4095 decoded bytes still fit.
const size_t kUnescapeBufferSize = 4096;

std::mutex g_userSourceMu;
// Allocated once and never deleted, so it stays usable while static objects are being destroyed.
// Hold g_userSourceMu for as long as the returned reference is used.
CurrentUserIdSource& UserSource() {
  static auto* source = new CurrentUserIdSource;
  return *source;
}

// A missing key and a key with an empty value look the same to the caller.
CString ParamValue(const ProtocolParams& params, const wchar_t* key) {
  auto it = params.find(CString(key));
  return it == params.end() ? CString() : it->second;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shell's unescaping without flags: every "%xx" with two hex digits becomes its byte, anything
// else is copied. False when the result and its terminator do not fit the buffer.
bool UrlUnescapeBytes(const std::string& in, size_t bufferSize, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // The bound makes sure both digits exist, so a "%4" at the end of the text is copied as it
    // stands. "%41" gives 4 * 16 + 1 = 65, the letter A. The text is passed over once: "%2541"
    // becomes "%41" and is not decoded again.
    if (c == '%' && i + 2 < in.size()) {
      int hi = HexDigit(in[i + 1]);
      int lo = HexDigit(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    out->push_back(c);
    if (out->size() + 1 > bufferSize) return false;
  }
  return true;
}

// This client's own domain: "velzor" itself, a name under it, or either with one top-level label
// after it ("velzor.com", "im.velzor.com"). A name that merely contains the text is not ours.
bool IsOwnDomain(const CString& domain) {
  std::vector<std::wstring> labels;
  std::wstring text = domain.str();
  size_t start = 0;
  // Splits at the dots. Even a text without a dot gives one label, so labels[n - 1] below exists.
  for (;;) {
    size_t dot = text.find(L'.', start);
    labels.push_back(text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  // A leading, trailing or doubled dot leaves an empty label, and such a name is refused.
  for (const auto& label : labels)
    if (label.empty()) return false;
  // "im.velzor.com" has n = 3 and labels[1] is "velzor", so it matches. "velzor.com.example" also
  // has n = 3, but labels[1] is "com", so it does not. The comparison is case-sensitive.
  size_t n = labels.size();
  if (labels[n - 1] == kOwnDomainLabel) return true;
  return n >= 2 && labels[n - 2] == kOwnDomainLabel;
}

// Only a line that is itself a web address goes to the browser.
bool IsWebAddress(const CString& line) {
  // Works on the raw line because the parser trims slashes and blanks from the scheme: " /http:x"
  // parses as http but does not begin with it, and is refused here. Eight characters are enough
  // for the longer prefix.
  CString head = line.Left(8);
  head.MakeLower();
  bool web = head.Left(5) == L"http:" || head.Left(6) == L"https:";
  return web && qx::IsOpenableUrl(line.str());
}

// "%s" of a UI text filled with the one argument, "%%" as "%"; any other "%" stays as written, so
// a text that does not match its caller cannot read arguments that were never passed.
CString FormatUiText(const CString& format, const CString& arg) {
  std::wstring out;
  const std::wstring& f = format.str();
  // Lets the argument in once: "100%% %s %s" with "A" gives "100% A %s".
  bool used = false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == L'%' && i + 1 < f.size()) {
      if (f[i + 1] == L'%') {
        out.push_back(L'%');
        ++i;
        continue;
      }
      if (f[i + 1] == L's' && !used) {
        out += arg.str();
        used = true;
        ++i;
        continue;
      }
    }
    out.push_back(f[i]);
  }
  return CString(out);
}

// The box opens later from the GUI loop, with the caption looked up then.
void QueueRellxMessageBox(const CString& text, const IUiTextTablePtr& table, UINT flags) {
  // The text and the table are captured by value because the lambda runs after this function's
  // caller may have returned.
  bool queued = RunOnGuiThread([text, table, flags] {
    try {
      CString caption = LoadUiText(table, L"vz.shorttitle");
      CUICallHelper::UIMessageBox(nullptr, text, caption, flags);
    } catch (const _com_error& e) {
      LogWrite(g_log, 4, L"rellx message box failed: 0x%08x", e.Error());
    }
  });
  if (!queued) LogWrite(g_log, 4, L"rellx message box not queued");
}

HRESULT DispatchZorimLine(const CString& line) {
  IExternalCmdDispatcher* dispatcher = nullptr;
  HRESULT hr = ZqGetInstance(GetCorePtr(), CLSID_ExternalCmdDispatcher, _bstr_t(L""),
                             __uuidof(IExternalCmdDispatcher), &dispatcher);
  if (FAILED(hr) || !dispatcher) {
    if (dispatcher) dispatcher->Release();
    return E_FAIL;
  }
  // The answer comes from this flag alone. It starts as true, so a dispatcher that leaves it
  // untouched counts as having handled the line.
  VARIANT_BOOL handled = VARIANT_TRUE;
  _bstr_t url(line.GetString());
  dispatcher->DispatchProtocolUrl(url, &handled);
  dispatcher->Release();
  return handled != VARIANT_FALSE ? S_OK : E_FAIL;
}

// Owns one reference to the packed buffer and releases it at the end of the scope, so the early
// returns in SendSitePacket need no cleanup. Copying is deleted because a second copy would
// release the same reference again.
class HolderRef {
 public:
  explicit HolderRef(ObjHolder<NET_XParam::NetBufferSend>* p) : p_(p) {}
  ~HolderRef() { p_->Release(); }
  HolderRef(const HolderRef&) = delete;
  HolderRef& operator=(const HolderRef&) = delete;
  ObjHolder<NET_XParam::NetBufferSend>* get() const { return p_; }

 private:
  ObjHolder<NET_XParam::NetBufferSend>* p_;
};

}  // namespace

// ---- parsing ------------------------------------------------------------------------------------

HRESULT ParseProtocolCmdLine(const CString& line, ProtocolCmdLine& parsed) {
  // Cleared first, so after a failure the result holds nothing from an earlier line.
  parsed = ProtocolCmdLine();
  int colon = line.Find(L':');
  if (colon <= 0) return E_FAIL;
  parsed.scheme = line.Left(colon);
  parsed.scheme.Trim(kTrimSet);
  parsed.scheme.MakeLower();

  int question = line.Find(L'?', colon + 1);
  // "rellx:?a=1" fails here with the scheme already set and no command or parameters.
  // DispatchCmdLine still routes it, and it ends in the "not supported" message.
  if (question == colon + 1) return E_FAIL;
  parsed.command = question < 0 ? line.Mid(colon + 1) : line.Mid(colon + 1, question - colon - 1);
  parsed.command.Trim(kTrimSet);
  parsed.command.MakeLower();
  if (question < 0) return S_OK;

  CString query = line.Mid(question + 1);
  int start = 0;
  while (start < query.GetLength()) {
    int amp = query.Find(L'&', start);
    int end = amp < 0 ? query.GetLength() : amp;
    CString piece = query.Mid(start, end - start);
    // Moved on before the checks below, so a skipped piece cannot stall the loop. After the last
    // piece, start is one past the length and the loop ends.
    start = end + 1;
    int eq = piece.Find(L'=');
    if (eq <= 0) continue;  // no "=" (also an empty piece), or no key before it
    CString key = piece.Left(eq);
    key.Trim();
    // The split is at the first "=", so "a=b=c" stores "b=c" under "a". When a key comes twice the
    // later value wins. Blanks around the key go, those in the value stay.
    parsed.params.insert_or_assign(key, piece.Mid(eq + 1));
  }
  return S_OK;
}

// ---- routes -------------------------------------------------------------------------------------

HRESULT DispatchRellxCmd(const CString& command, ProtocolParams& params) {
  // Decoding comes before the domain is read, so the check sees the same text that the handlers
  // get. Keys are not decoded, and a value too long for the buffer becomes empty.
  for (auto& entry : params) entry.second = UrlDecode(entry.second, CP_UTF8);
  CString domain = ParamValue(params, L"domain");
  CString dname = ParamValue(params, L"dname");
  // A line without a domain passes. With a foreign domain the line is refused, and the user is
  // told so only if "dname" supplies a name to show.
  if (!domain.IsEmpty() && !IsOwnDomain(domain)) {
    if (!dname.IsEmpty()) {
      IUiTextTablePtr table = GetUiTextService(_bstr_t(L""));
      QueueRellxMessageBox(FormatUiText(LoadUiText(table, L"rellx.biz.supportapps"), dname), table,
                           MB_ICONERROR);
    }
    return S_FALSE;
  }
  if (command == L"p2sconversation/package") return SendSiteAppRequest(params);
  if (command == L"vzplugin/protocol") return DispatchPluginProtocolCmd(params);
  IUiTextTablePtr table = GetUiTextService(_bstr_t(L""));
  // A description carried by the line takes precedence over the stock text.
  CString text = ParamValue(params, L"errordesc");
  if (text.IsEmpty()) text = LoadUiText(table, L"rellx.cmd.notsupport");
  QueueRellxMessageBox(text, table, MB_ICONWARNING);
  return S_FALSE;
}

// Unlike the rellx route, this one leaves percent escapes in the values and shows no message for
// an unknown command.
HRESULT DispatchQuexoCmd(const CString& command, const ProtocolParams& params) {
  if (command == L"p2sconversation/package") return SendSiteAppRequest(params);
  return E_NOTIMPL;
}

void ServiceCallParam::Serialize(JsonFieldArchive& ar) const {
  WriteJsonValueField(ar, XParamField<const json_spirit::wmValue>(L"data", &data));
  WriteJsonStringField(ar, XParamField<const CString>(L"version", &version));
  WriteJsonStringField(ar, XParamField<const CString>(L"fromId", &fromId));
  WriteJsonStringField(ar, XParamField<const CString>(L"toId", &toId));
}

HRESULT SendSiteAppRequest(const ProtocolParams& params) {
  CString serviceType = ParamValue(params, L"serviceType");
  CString toId = ParamValue(params, L"toId");
  CString fromId = GetRequestUserId();

  ServiceCallParam body;
  // The whole parameter map goes into "data", so serviceType and toId are in there as well as
  // being used on their own.
  MapToJsonObject(body.data, params);
  body.version = static_cast<const wchar_t*>(GetVersionFolderName());
  body.fromId = fromId;
  body.toId = toId;
  // The archive writes through a pointer to this value, so it must outlive the archive and be
  // filled by Serialize before it is turned into text.
  json_spirit::wmValue json;
  JsonFieldArchive ar(&json);
  body.Serialize(ar);
  CString text(json_spirit::write(json));

  CCascReqSiteApp request;
  // The site is the first eight characters of the user id, while the body carries the full id.
  // Site and application id use code page 936, the body UTF-8.
  request.SetSite(WideToNarrow(fromId.Left(8), 936));
  request.SetAppid(WideToNarrow(serviceType, 936));
  request.SetReqData(WideToNarrow(text, CP_UTF8));
  return SendSitePacket(request, -1);
}

HRESULT SendSitePacket(const CCascReqSiteApp& request, int priority) {
  // SendSiteAppRequest passes -1 and so gets 2.
  if (priority < 0 || priority > 4) priority = 2;
  NET_XParam::NetBufferSend buffer;
  buffer.flag = true;
  // A field too long for its length would make a packet the receiver cannot read: not sent.
  if (request.PackData(buffer.data, std::string()) != PACK_RIGHT) return E_INVALIDARG;
  // Created before the service lookup, so the buffer is released on the lookup's failure paths
  // too.
  HolderRef holder(new ObjHolder<NET_XParam::NetBufferSend>(std::move(buffer)));

  ISiteAppService* service = nullptr;
  HRESULT hr = ZqGetInstance(GetCorePtr(), CLSID_SiteAppService, _bstr_t(L""), __uuidof(ISiteAppService), &service);
  if (FAILED(hr)) return hr;
  if (!service) return E_POINTER;
  hr = service->SendPacket(holder.get(), priority);
  service->Release();
  return hr;
}

HRESULT DispatchPluginProtocolCmd(const ProtocolParams& params) {
  CString name = ParamValue(params, L"vzprotocolcmd");
  PluginProtocol record;
  GetPluginProtocol(name.str(), record);
  // Just executor 0 is carried out here, through the workbench. Parameters absent from the line
  // are passed as empty strings.
  if (record.executor != 0) return E_NOTIMPL;
  return CallWorkbenchService(_bstr_t(ParamValue(params, L"from").GetString()), _bstr_t(name.GetString()),
                              _bstr_t(ParamValue(params, L"param").GetString()), _bstr_t(L""));
}

void SetCurrentUserIdSource(CurrentUserIdSource source) {
  std::lock_guard<std::mutex> lock(g_userSourceMu);
  // Replaces the former source. An empty function brings back the state without a sender.
  UserSource() = std::move(source);
}

CString GetRequestUserId() {
  // Copied under the lock but called outside it: a source that itself sets a new source would
  // otherwise block on the mutex this thread already holds.
  CurrentUserIdSource source;
  {
    std::lock_guard<std::mutex> lock(g_userSourceMu);
    source = UserSource();
  }
  return source ? source() : CString();
}

// ---- shared services ----------------------------------------------------------------------------

HRESULT CallWorkbenchService(const _bstr_t& source, const _bstr_t& action, const _bstr_t& parameter,
                             const _bstr_t& fourth) {
  IWorkbenchService* workbench = nullptr;
  HRESULT hr =
      ZqGetInstance(GetCorePtr(), CLSID_WorkbenchService, _bstr_t(L""), __uuidof(IWorkbenchService), &workbench);
  if (FAILED(hr)) return hr;
  if (!workbench) return E_POINTER;
  _bstr_t requestId(CreateUniqueUUID().c_str());
  // The order differs from this function's own parameters: fourth comes second and source comes
  // last.
  hr = workbench->CallPlugin(_bstr_t(L"bench"), fourth, requestId, action, parameter, source);
  workbench->Release();
  return hr;
}

_bstr_t GetVersionFolderName() {
  try {
    IVersionInfoService* info = nullptr;
    HRESULT hr =
        ZqGetInstance(GetCorePtr(), CLSID_VersionInfoService, _bstr_t(L""), __uuidof(IVersionInfoService), &info);
    if (FAILED(hr) || !info) return _bstr_t();
    BSTR name = nullptr;
    hr = info->GetVersionFolderName(&name);
    info->Release();
    // With false the _bstr_t takes over the BSTR instead of copying it, so it is freed even when
    // the call failed.
    _bstr_t result(name, false);
    return SUCCEEDED(hr) ? result : _bstr_t();
  } catch (const _com_error&) {
    return _bstr_t();
  }
}

CString UrlDecode(const CString& text, UINT codePage) {
  std::string unescaped;
  // Converted to the code page first, so that escapes and plain characters form one byte sequence.
  // "%E4%BD%A0" in UTF-8 is three bytes that make a single character once they are joined.
  if (!UrlUnescapeBytes(WideToNarrow(text, codePage), kUnescapeBufferSize, &unescaped)) return CString();
  // The result is a C string: a decoded "%00" ends it.
  return NarrowToWide(unescaped.c_str(), codePage);
}

void MapToJsonObject(json_spirit::wmValue& target, const ProtocolParams& map) {
  // An existing object keeps its other members; an entry with the same name overwrites. Values
  // stay strings, even when they look like numbers.
  if (target.type() != json_spirit::obj_type) target = json_spirit::wmObject();
  json_spirit::wmObject& object = target.get_obj();
  for (const auto& [key, value] : map) object[key.str()] = json_spirit::wmValue(value.str());
}

void PostBrowserInternalUrl(const _bstr_t& url) {
  IXParamPtr tree;
  MakeBstrXParam(tree, url);
  PostOnDefaultBus(L"vz.ui.vztoolwndmgr.browserinternalurl", tree);
}

// ---- the COM object -----------------------------------------------------------------------------

HRESULT CZorProtocolDispatcher::DispatchCmdLine(BSTR bstrCmdLine) {
  try {
    // A null line becomes an empty one, which has no scheme and ends in E_NOTIMPL.
    CString line(bstrCmdLine ? bstrCmdLine : L"");
    ProtocolCmdLine parsed;
    ParseProtocolCmdLine(line, parsed);  // a failed parse still dispatches what it read
    if (parsed.scheme == L"http" || parsed.scheme == L"https") {
      if (!IsWebAddress(line)) return E_NOTIMPL;
      PostBrowserInternalUrl(_bstr_t(line.GetString()));
      return S_OK;
    }
    if (parsed.scheme == L"zorim") return DispatchZorimLine(line);
    if (parsed.scheme == L"rellx") return DispatchRellxCmd(parsed.command, parsed.params);
    if (parsed.scheme == L"quexo") return DispatchQuexoCmd(parsed.command, parsed.params);
    return E_NOTIMPL;
  } catch (const _com_error& e) {
    // Exceptions must not cross the COM boundary, so they are turned into return codes here.
    LogWrite(g_log, 4, L"CZorProtocolDispatcher::DispatchCmdLine failed: 0x%08x", e.Error());
    return e.Error();
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CreateZorProtocolDispatcherObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CZorProtocolDispatcher>(outer, riid, ppv);
}
