// The packet-sending service of site-application requests. The stand-in sends nothing: it
// records each packet (and, when it is a CCascReqSiteApp packet, its fields) and answers S_OK
// unless a test sets another answer.
#pragma once
#include <string>
#include <vector>

#include "platform/com/unknwn.h"
#include "platform/services/netpacket.h"

struct ISiteAppService : IUnknown {
  // priority 0 to 4. The service takes its own reference when it keeps the packet.
  virtual HRESULT SendPacket(ObjHolder<NET_XParam::NetBufferSend>* packet, LONG priority) = 0;
};
QX_DEFINE_IID(ISiteAppService, "A994835F-0E5D-4615-9608-9F4EC750066D");

struct SiteAppService;
QX_DEFINE_IID(SiteAppService, "9E19CAED-3F19-4071-871E-CA8607F01FFE");
#define CLSID_SiteAppService __uuidof(SiteAppService)

namespace qx::services {
struct SentSitePacket {
  bool flag = false;
  std::string bytes;
  LONG priority = 0;
  bool isSiteAppRequest = false;  // the bytes unpack as CCascReqSiteApp
  std::string site, appId, reqData;
};
std::vector<SentSitePacket> GetSentSitePackets();
void ClearSentSitePackets();
// The HRESULT of every later SendPacket (S_OK at start).
void SetSiteAppAnswer(HRESULT hr);
}  // namespace qx::services
