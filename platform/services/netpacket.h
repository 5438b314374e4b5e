// The packet library's pieces that the layer uses to send a site-application request: the send
// buffer, its reference-counted holder and the request packet.
//
// Packet form of CCascReqSiteApp (big-endian lengths): "ZQ", kind 0x21, version 1, then the site
// (16-bit length + bytes), the application id (16-bit length + bytes) and the request data
// (32-bit length + bytes). Packets are not encrypted: the key argument is accepted and unused.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "platform/services/comobject.h"

// The reference count and IUnknown (answers only IID_IUnknown); deletes itself at count 0. Made
// with one reference, the creator's.
class IUnknownImpl : public qx::services::ComObject<IUnknown> {
 protected:
  IUnknownImpl() = default;
};

template <class T>
class ObjHolder : public IUnknownImpl {
 public:
  explicit ObjHolder(T&& value) : obj(std::move(value)) {}
  explicit ObjHolder(const T& value) : obj(value) {}
  T obj;
};

namespace NET_XParam {
struct NetBufferSend {
  bool flag = false;
  std::string data;  // the packet's bytes
};
}  // namespace NET_XParam

enum PACKRETCODE : int32_t {
  PACK_RIGHT = 0,
  PACK_LENGTH_ERROR = 1,  // a field too long for its length, or the data cut short
  PACK_TYPE_ERROR = 2,    // not a packet of this kind
};

class CCascReqSiteApp {
 public:
  void SetSite(const std::string& site) { site_ = site; }
  void SetAppid(const std::string& appId) { appId_ = appId; }
  void SetReqData(const std::string& data) { reqData_ = data; }
  const std::string& GetSite() const { return site_; }
  const std::string& GetAppid() const { return appId_; }
  const std::string& GetReqData() const { return reqData_; }

  PACKRETCODE PackData(std::string& out, const std::string& key) const;
  PACKRETCODE UnpackData(const std::string& data, const std::string& key);

 private:
  std::string site_, appId_, reqData_;
};
