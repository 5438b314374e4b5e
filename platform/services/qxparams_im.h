// The parameter library's instant-message records: one received or sent text message, the vector
// the network side posts, a list of ids and the subscription-message vector. The vectors and the
// single message travel on the bus and in parameter trees as reference-counted objects that answer
// their own ids.
#pragma once
#include <vector>

#include "platform/base/cstring.h"
#include "platform/services/netpacket.h"

struct CIMTextMessage {
  CString contactId;    // the conversation: the contact (or applicant) the message belongs to
  USHORT type = 0;      // message type (0x4002, 0x6000: kinds the chat manager passes over)
  CString text;
  LONGLONG time = 0;    // when it was sent
  LONGLONG uuid = 0;
  CString tag;
  CString senderId;
  CString senderName;   // display name of the sender
  BYTE robotReply = 0;  // non-zero: an automatic answer
  ULONG flags = 0;      // bit 0x10000: the e-service dialog forwards the contact's id type
  CString groupId;      // the tribe of a tribe message or join request
};

// One message as an object (the "appmsg" value handed to a chat dialog).
class CIMTextMessageObject : public IUnknownImpl {
 public:
  CIMTextMessageObject() = default;
  explicit CIMTextMessageObject(const CIMTextMessage& m) : message(m) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  CIMTextMessage message;
};
QX_DEFINE_IID(CIMTextMessageObject, "5E0B7A52-0E37-4B8C-9E0A-6F1B2B7C0D11");

class CIMTextMessageVector : public IUnknownImpl {
 public:
  CIMTextMessageVector() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  std::vector<CIMTextMessage> messages;
};
QX_DEFINE_IID(CIMTextMessageVector, "95D81973-0459-4CD8-8002-1F6F62F860B2");

// Texts, in order (the contact ids of a group send).
class BinStringList : public IUnknownImpl {
 public:
  BinStringList() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  std::vector<CString> items;
};
QX_DEFINE_IID(BinStringList, "2B7E5C1D-8A0F-4E36-9C4B-3D5A6E7F8091");

struct CSubscriptionMessage {
  CString id;
  CString title;
  CString body;
  LONGLONG time = 0;
};
class CSubscriptionMessageVector : public IUnknownImpl {
 public:
  CSubscriptionMessageVector() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  std::vector<CSubscriptionMessage> messages;
};
QX_DEFINE_IID(CSubscriptionMessageVector, "7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F");

// The object behind a parameter as one of these, with a reference; null when it is none.
CIMTextMessageObject* AsIMTextMessage(IUnknown* param);
CIMTextMessageVector* AsIMTextMessageVector(IUnknown* param);
BinStringList* AsBinStringList(IUnknown* param);
