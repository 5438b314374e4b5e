// The protocol and command-line dispatcher (coclass ZorProtocolDispatcher) and the small services
// its source file provides for the whole layer: the workbench call, the version folder name, URL
// decoding, string maps as JSON objects and the internal-browser request.
//
// A line is "scheme:command?key=value&key=value". Web addresses open in the internal browser,
// "zorim:" goes to the external command dispatcher, "rellx:" and "quexo:" requests become a
// site-application packet or a workbench call; anything else is refused with E_NOTIMPL.
#pragma once
#include <functional>
#include <map>

#include "core/JsonFieldArchive.h"
#include "idl/IZorProtocolDispatcher.h"
#include "platform/base/cstring.h"
#include "platform/com/atlcom.h"
#include "platform/com/com.h"
#include "platform/json/json_spirit.h"
#include "platform/services/netpacket.h"

// Parameters of a command line, by key (letter case kept), ordered by key.
typedef std::map<CString, CString> ProtocolParams;

struct ProtocolCmdLine {
  CString scheme;   // lower case
  CString command;  // lower case
  ProtocolParams params;
};

// Splits a line into scheme, command and parameters. E_FAIL without a ":" (or with it first), and
// when a "?" follows the ":" directly; `parsed` then holds what was read up to the failure.
HRESULT ParseProtocolCmdLine(const CString& line, ProtocolCmdLine& parsed);

// The scheme handlers (DispatchCmdLine's routes). The rellx route decodes the values in place.
HRESULT DispatchRellxCmd(const CString& command, ProtocolParams& params);
HRESULT DispatchQuexoCmd(const CString& command, const ProtocolParams& params);
// A site-application request from the current user carrying every parameter ("serviceType" names
// the application, "toId" the receiver).
HRESULT SendSiteAppRequest(const ProtocolParams& params);
// Packs the request and hands it to the packet-sending service; a priority outside 0 to 4 is 2.
HRESULT SendSitePacket(const CCascReqSiteApp& request, int priority);
// A plugin protocol command ("vzprotocolcmd") that the workbench service executes.
HRESULT DispatchPluginProtocolCmd(const ProtocolParams& params);

// Where the sender of site-application requests comes from: the signed-in user's full id, as the
// client utility library keeps it. Until one is set the requests go out without a sender.
using CurrentUserIdSource = std::function<CString()>;
void SetCurrentUserIdSource(CurrentUserIdSource source);
CString GetRequestUserId();

// ---- shared services ----------------------------------------------------------------------------

// The workbench service's plugin call ("bench", fourth, a new unique id, action, parameter,
// source); the lookup's failure when the service cannot be had.
HRESULT CallWorkbenchService(const _bstr_t& source, const _bstr_t& action, const _bstr_t& parameter,
                             const _bstr_t& fourth);
// The installation's version folder name; empty when the version service cannot be had.
_bstr_t GetVersionFolderName();
// Percent escapes removed from the text in that code page ("+" stays "+"); empty when the result
// would not fit 4095 bytes.
CString UrlDecode(const CString& text, UINT codePage);
// Makes the target an object (when it is not one) with one string member per entry.
void MapToJsonObject(json_spirit::wmValue& target, const ProtocolParams& map);
// Asks the tool-window manager to open the URL in the internal browser (a bus post). Raises
// zq::ComErrEx when the bus cannot be had.
void PostBrowserInternalUrl(const _bstr_t& url);

// The body of a site-application request, written compactly ("data", "fromId", "toId",
// "version": the JSON object keeps its members in name order).
struct ServiceCallParam {
  json_spirit::wmValue data;
  CString version;
  CString fromId;
  CString toId;
  void Serialize(JsonFieldArchive& ar) const;
};

inline const CLSID kZorProtocolDispatcherClassId = CLSID_ZorProtocolDispatcher;

// Free-threaded and stateless; answers IZorProtocolDispatcher, IDispatch and
// IConnectionPointContainer (one point for _IZorProtocolEvents, which never fires).
class CZorProtocolDispatcher
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CZorProtocolDispatcher, &kZorProtocolDispatcherClassId>,
      public IDispatchImpl<IZorProtocolDispatcher>,
      public qx::com::SingleConnectionPointContainer<CZorProtocolDispatcher, _IZorProtocolEvents> {
 public:
  DECLARE_NOT_AGGREGATABLE(CZorProtocolDispatcher)
  BEGIN_COM_MAP(CZorProtocolDispatcher)
    COM_INTERFACE_ENTRY(IZorProtocolDispatcher)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  HRESULT DispatchCmdLine(BSTR bstrCmdLine) override;
};

// The object-map creator of the class (plain creation only).
HRESULT CreateZorProtocolDispatcherObject(IUnknown* outer, REFIID riid, void** ppv);
