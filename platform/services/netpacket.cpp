/*
 * Turns the three request fields into one length-prefixed byte string and back. Both directions
 * work in locals and move the result out only when it is complete, so a failed call leaves the
 * output string or the stored fields unchanged.
 */
#include "platform/services/netpacket.h"

namespace {
const unsigned char kHead[4] = {'Z', 'Q', 0x21, 1};

// Most significant byte first: 258 in 2 bytes goes out as 01 02.
void PutLen(std::string& out, uint32_t n, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

bool GetField(const std::string& in, size_t* pos, int lenBytes, std::string* out) {
  if (in.size() - *pos < static_cast<size_t>(lenBytes)) return false;
  uint32_t n = 0;
  for (int i = 0; i < lenBytes; ++i) n = (n << 8) | static_cast<unsigned char>(in[(*pos)++]);
  // Comparing with what remains, not adding n to *pos, keeps a huge length from overflowing.
  if (in.size() - *pos < n) return false;
  *out = in.substr(*pos, n);
  *pos += n;
  return true;
}
}  // namespace

PACKRETCODE CCascReqSiteApp::PackData(std::string& out, const std::string&) const {
  if (site_.size() > 0xffff || appId_.size() > 0xffff || reqData_.size() > 0xffffffffu) return PACK_LENGTH_ERROR;
  std::string p(reinterpret_cast<const char*>(kHead), sizeof kHead);
  PutLen(p, static_cast<uint32_t>(site_.size()), 2);
  p += site_;
  PutLen(p, static_cast<uint32_t>(appId_.size()), 2);
  p += appId_;
  PutLen(p, static_cast<uint32_t>(reqData_.size()), 4);
  p += reqData_;
  out = std::move(p);
  return PACK_RIGHT;
}

PACKRETCODE CCascReqSiteApp::UnpackData(const std::string& data, const std::string&) {
  if (data.size() < sizeof kHead || data.compare(0, sizeof kHead, reinterpret_cast<const char*>(kHead), sizeof kHead) != 0)
    return PACK_TYPE_ERROR;
  size_t pos = sizeof kHead;
  std::string site, app, req;
  // Leftover bytes fail too: with all fields empty, exactly 4 + 2 + 2 + 4 = 12 bytes are accepted.
  if (!GetField(data, &pos, 2, &site) || !GetField(data, &pos, 2, &app) || !GetField(data, &pos, 4, &req) ||
      pos != data.size())
    return PACK_LENGTH_ERROR;
  site_ = std::move(site);
  appId_ = std::move(app);
  reqData_ = std::move(req);
  return PACK_RIGHT;
}
