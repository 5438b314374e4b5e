/*
 * Keeps a copy of each packet given to SendPacket, together with its request fields when the bytes
 * unpack as one. The service objects hold no data: packets and answer live in one process-wide
 * state behind a mutex, so records outlast the object that took them and a set answer holds for
 * all objects.
 */
#include "platform/services/siteapp.h"

#include <mutex>

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct State {
  std::mutex mu;
  std::vector<SentSitePacket> packets;
  HRESULT answer = S_OK;
};
State& S() {
  static auto* s = new State;
  return *s;
}

class Service final : public ComObject<ISiteAppService> {
 public:
  HRESULT SendPacket(ObjHolder<NET_XParam::NetBufferSend>* packet, LONG priority) override {
    if (!packet) return E_POINTER;
    SentSitePacket rec;
    rec.flag = packet->obj.flag;
    rec.bytes = packet->obj.data;
    rec.priority = priority;
    CCascReqSiteApp req;
    // A packet that does not unpack is no error: it is recorded with the request fields empty.
    if (req.UnpackData(rec.bytes, "") == PACK_RIGHT) {
      rec.isSiteAppRequest = true;
      rec.site = req.GetSite();
      rec.appId = req.GetAppid();
      rec.reqData = req.GetReqData();
    }
    std::lock_guard<std::mutex> lock(S().mu);
    // Drops the oldest 1000 in one go, so the list never exceeds 10000 and positions shift by
    // 1000.
    if (S().packets.size() >= 10000) S().packets.erase(S().packets.begin(), S().packets.begin() + 1000);
    S().packets.push_back(std::move(rec));
    return S().answer;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_SiteAppService, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<SentSitePacket> GetSentSitePackets() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().packets;
}
void ClearSentSitePackets() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().packets.clear();
}
void SetSiteAppAnswer(HRESULT hr) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().answer = hr;
}

}  // namespace qx::services
