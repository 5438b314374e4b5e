// The packet library's tribe classes. A packet is made empty and filled by UnpackData; PackData
// writes the same form (the simulated network side and tests). The form is our own: fields in
// declaration order, a code as one byte, a text as a 32-bit little-endian length and its bytes
// (GBK), a list as a 32-bit count and its items. Data that is short, or longer than its fields,
// does not unpack.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/services/netpacket.h"

// A sequence shared by its copies; the first write through a shared copy makes it private.
template <class T>
class SharedTextList {
 public:
  SharedTextList() : items_(std::make_shared<std::vector<T>>()) {}
  size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  typename std::vector<T>::const_iterator begin() const { return items_->begin(); }
  typename std::vector<T>::const_iterator end() const { return items_->end(); }
  // For writing: the element of a private sequence.
  T& at(size_t i) { return Own()[i]; }
  void push_back(T value) { Own().push_back(std::move(value)); }
  void clear() { Own().clear(); }
  bool SharesWith(const SharedTextList& other) const { return items_ == other.items_; }

 private:
  std::vector<T>& Own() {
    if (items_.use_count() > 1) items_ = std::make_shared<std::vector<T>>(*items_);
    return *items_;
  }
  std::shared_ptr<std::vector<T>> items_;
};

struct TribeSysEntry {
  uint8_t kind = 0;  // one character code ('B', '@', 'C', ...)
  std::string xml;
};

class PacketReader;
class PacketWriter;

// Each class lists its fields once; Fields() serves both directions.
#define QX_TRIBE_PACKET(Name)                                        \
  PACKRETCODE UnpackData(const std::string& data, const std::string& key); \
  std::string PackData() const;                                      \
  template <class A>                                                 \
  void Fields(A& a)

struct CImRspAskJointribe {
  uint8_t m_retcode = 0;
  std::string m_tribeId;
  std::string m_text;
  QX_TRIBE_PACKET(CImRspAskJointribe) { a(m_retcode), a(m_tribeId), a(m_text); }
};
struct CImRspExamAskjointribe {
  uint8_t m_retcode = 0;
  QX_TRIBE_PACKET(CImRspExamAskjointribe) { a(m_retcode); }
};
struct CImRspVisitTribe {
  uint8_t m_retcode = 0;
  std::string m_tribeId;
  QX_TRIBE_PACKET(CImRspVisitTribe) { a(m_retcode), a(m_tribeId); }
};
struct CImRspQuitTribe {
  uint8_t m_retcode = 0;
  QX_TRIBE_PACKET(CImRspQuitTribe) { a(m_retcode); }
};
struct CImRspCloseTribe {
  uint8_t m_retcode = 0;
  std::string m_tribeId;
  QX_TRIBE_PACKET(CImRspCloseTribe) { a(m_retcode), a(m_tribeId); }
};
struct CImRspOninviteJointribe {
  uint8_t m_retcode = 0;
  QX_TRIBE_PACKET(CImRspOninviteJointribe) { a(m_retcode); }
};
struct CImNtfTribemsg {
  std::string m_tribeId;
  std::string m_senderId;
  std::string m_message;
  QX_TRIBE_PACKET(CImNtfTribemsg) { a(m_tribeId), a(m_senderId), a(m_message); }
};
struct CImNtfAskJointribe {
  std::string m_tribeId;
  std::string m_senderId;
  uint8_t m_kind = 0;
  std::string m_text;
  QX_TRIBE_PACKET(CImNtfAskJointribe) { a(m_tribeId), a(m_senderId), a(m_kind), a(m_text); }
};
struct CImNtfTribeSysmsg {
  std::string m_tribeId;
  SharedTextList<TribeSysEntry> m_entries;
  QX_TRIBE_PACKET(CImNtfTribeSysmsg) { a(m_tribeId), a(m_entries); }
};
struct CImRspRecommendTribe {
  uint8_t m_retcode = 0;
  QX_TRIBE_PACKET(CImRspRecommendTribe) { a(m_retcode); }
};
struct CImRspAuthRecommend {
  uint8_t m_retcode = 0;
  std::string m_first;
  std::string m_second;
  QX_TRIBE_PACKET(CImRspAuthRecommend) { a(m_retcode), a(m_first), a(m_second); }
};
struct CImNtfRecommendTribe {
  std::string m_first;
  std::string m_second;
  SharedTextList<std::string> m_list;
  std::string m_third;
  QX_TRIBE_PACKET(CImNtfRecommendTribe) { a(m_first), a(m_second), a(m_list), a(m_third); }
};

#undef QX_TRIBE_PACKET
