/*
 * Reads and writes the byte form of the tribe packets. Every packet struct lists its fields once
 * in Fields(), and the macro at the end passes either a PacketReader or a PacketWriter through
 * that list, so both directions follow the same field order. The reader notes the first shortage
 * and from then on reads nothing more; Result reports it after all fields were visited. The two
 * classes must therefore stay mirror images, overload by overload.
 */
#include "platform/services/tribepackets.h"

class PacketReader {
 public:
  // Only a reference is kept, so the string must outlive the reader; UnpackData uses both within
  // one call.
  explicit PacketReader(const std::string& data) : data_(data) {}
  void operator()(uint8_t& v) {
    if (!Have(1)) return;
    v = static_cast<uint8_t>(data_[pos_++]);
  }
  void operator()(std::string& v) {
    uint32_t n = 0;
    if (!Length(&n) || !Have(n)) return;
    v.assign(data_, pos_, n);
    pos_ += n;
  }
  void operator()(TribeSysEntry& e) {
    (*this)(e.kind);
    (*this)(e.xml);
  }
  template <class T>
  void operator()(SharedTextList<T>& list) {
    // The count is checked against the bytes left before the loop, so a huge count cannot drive
    // the allocation.
    uint32_t n = 0;
    if (!Length(&n)) return;
    list.clear();
    // Each item takes at least one byte: a count beyond the data is inconsistent.
    if (n > data_.size() - pos_) {
      failed_ = true;
      return;
    }
    // An item that runs short is still appended, partly filled, before the loop stops. Callers
    // have to go by the return code, not by the list.
    for (uint32_t i = 0; i < n && !failed_; ++i) {
      T item{};
      (*this)(item);
      list.push_back(std::move(item));
    }
  }
  PACKRETCODE Result() const {
    if (failed_) return PACK_LENGTH_ERROR;
    // Bytes left over after the last field are an error of their own kind, distinct from data that
    // was too short.
    return pos_ == data_.size() ? PACK_RIGHT : PACK_TYPE_ERROR;
  }

 private:
  bool Have(size_t n) {
    // pos_ never passes the end, so the subtraction cannot wrap; testing pos_ + n instead could
    // overflow for a large n.
    if (failed_ || data_.size() - pos_ < n) failed_ = true;
    return !failed_;
  }
  bool Length(uint32_t* n) {
    if (!Have(4)) return false;
    *n = 0;
    // Lowest byte first: 2C 01 00 00 gives 0x2C + 0x01 * 256 = 300.
    for (int i = 0; i < 4; ++i) *n |= static_cast<uint32_t>(static_cast<uint8_t>(data_[pos_++])) << (8 * i);
    return true;
  }
  const std::string& data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

class PacketWriter {
 public:
  void operator()(const uint8_t& v) { out.push_back(static_cast<char>(v)); }
  void operator()(const std::string& v) {
    Length(static_cast<uint32_t>(v.size()));
    out += v;
  }
  void operator()(const TribeSysEntry& e) {
    (*this)(e.kind);
    (*this)(e.xml);
  }
  template <class T>
  void operator()(const SharedTextList<T>& list) {
    Length(static_cast<uint32_t>(list.size()));
    for (const T& item : list) (*this)(item);
  }
  std::string out;

 private:
  void Length(uint32_t n) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
};

// The key is accepted and ignored. Fields() is not const because the reader fills it; the cast is
// sound since PacketWriter takes its arguments by const reference. A visit result with code 0 and
// tribe "123" packs to 00 03 00 00 00 31 32 33.
#define QX_TRIBE_PACKET_IMPL(Name)                                           \
  PACKRETCODE Name::UnpackData(const std::string& data, const std::string&) { \
    PacketReader r(data);                                                    \
    Fields(r);                                                               \
    return r.Result();                                                       \
  }                                                                          \
  std::string Name::PackData() const {                                       \
    PacketWriter w;                                                          \
    const_cast<Name*>(this)->Fields(w);                                      \
    return w.out;                                                            \
  }

// A struct declared with QX_TRIBE_PACKET needs its line here, or its two methods do not link.
QX_TRIBE_PACKET_IMPL(CImRspAskJointribe)
QX_TRIBE_PACKET_IMPL(CImRspExamAskjointribe)
QX_TRIBE_PACKET_IMPL(CImRspVisitTribe)
QX_TRIBE_PACKET_IMPL(CImRspQuitTribe)
QX_TRIBE_PACKET_IMPL(CImRspCloseTribe)
QX_TRIBE_PACKET_IMPL(CImRspOninviteJointribe)
QX_TRIBE_PACKET_IMPL(CImNtfTribemsg)
QX_TRIBE_PACKET_IMPL(CImNtfAskJointribe)
QX_TRIBE_PACKET_IMPL(CImNtfTribeSysmsg)
QX_TRIBE_PACKET_IMPL(CImRspRecommendTribe)
QX_TRIBE_PACKET_IMPL(CImRspAuthRecommend)
QX_TRIBE_PACKET_IMPL(CImNtfRecommendTribe)
