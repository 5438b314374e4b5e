/*
 * Turns typed commands from the simulation bus into the notices a tribe client would get from its
 * network side. SubscribeSimTribeCommands ties each command name to Handle, which splits the
 * command's text, builds a packet or a text message and posts it under a bus name that often ends
 * in the encoded tribe id. Packets are serialized with PackData and travel as Base64 in a tree,
 * while chat messages travel as objects. Add-friend requests take another path: they are filed in
 * the message store first, and the notice that follows carries no data. Nothing here keeps state
 * except the message number counter.
 */
#include "platform/services/sim/tribenetwork.h"

#include <atomic>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/crypt/atlenc.h"
#include "platform/services/qxparams_im.h"
#include "platform/services/sim/simbus.h"
#include "platform/services/sim/tribedialog.h"
#include "platform/services/tribepackets.h"
#include "platform/services/tribestore.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// Shared by chat messages and add-friend requests, so a number is not used twice in a run; the
// first one given out is 50001.
std::atomic<LONGLONG> g_uuid{50000};

// "TRIBE SENDER TEXT".
bool Split3(const std::wstring& line, std::wstring* tribe, std::wstring* sender, std::wstring* text) {
  // Runs of spaces count as one separator, and only the text keeps its inner spaces: "  123  42 hi
  // there" gives "123", "42" and "hi there".
  size_t a = line.find_first_not_of(L' ');
  if (a == std::wstring::npos) return false;
  size_t b = line.find(L' ', a);
  if (b == std::wstring::npos) return false;
  *tribe = line.substr(a, b - a);
  size_t c = line.find_first_not_of(L' ', b);
  // Two words are the least that is accepted. When this fails *tribe has already been written, so
  // callers must not use the outputs after false.
  if (c == std::wstring::npos) return false;
  size_t d = line.find(L' ', c);
  *sender = line.substr(c, d == std::wstring::npos ? std::wstring::npos : d - c);
  // A missing text is no error: *text keeps what the caller had in it, which is the empty string
  // for the callers here.
  if (d != std::wstring::npos) {
    size_t e = line.find_first_not_of(L' ', d);
    if (e != std::wstring::npos) *text = line.substr(e);
  }
  return true;
}

std::wstring Base64Text(const std::string& bytes, DWORD flags) {
  // The required length is an upper bound for the buffer; Base64Encode then sets length to what it
  // really wrote, and the resize below cuts the rest off.
  int length = Base64EncodeGetRequiredLength(static_cast<int>(bytes.size()), flags);
  std::string out(static_cast<size_t>(length), '\0');
  if (!Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()), out.data(), &length,
                    flags))
    return std::wstring();
  out.resize(static_cast<size_t>(length));
  // Widening byte by byte is correct because Base64 output is plain ASCII.
  return std::wstring(out.begin(), out.end());
}

// Bus names carry the tribe id as Base64 of its GBK bytes, so tribe "123" ends a name with "MTIz".
// A listener has to build the suffix in the same way to be reached.
std::wstring EncodedId(const std::wstring& tribe) { return Base64Text(qx::WideToMultiByte(936, tribe), 0); }

std::string Gbk(const std::wstring& text) { return qx::WideToMultiByte(936, text); }

// A tribe packet as the tribe modules post it: a tree whose "data" is the packet's bytes in Base64.
void PostPacket(const std::wstring& name, const std::string& bytes) {
  if (IXParam* tree = NewSimTree()) {
    // NOCRLF keeps the data on one line, however long the packet is.
    tree->SetStringByName(L"data", Base64Text(bytes, ATL_BASE64_FLAG_NOCRLF).c_str());
    PostSimMessage(name.c_str(), tree);
    tree->Release();
  }
}

// "NAME CODE TRIBE [TEXT]": a result of the user's own tribe request, by the name of its notice.
void PostResult(const std::wstring& line) {
  // Split3 is reused with shifted meanings: its tribe is the name, its sender the code and its
  // text everything after. "imrspaskjointribe 5 123 not now" gives code 5, tribe "123" and text
  // "not now".
  std::wstring name, code, rest;
  if (!Split3(line, &name, &code, &rest)) return;
  std::wstring tribe = rest, text;
  if (const size_t space = rest.find(L' '); space != std::wstring::npos) {
    tribe = rest.substr(0, space);
    const size_t from = rest.find_first_not_of(L' ', space);
    if (from != std::wstring::npos) text = rest.substr(from);
  }
  // The code must fit one byte of the packet: 256 would wrap to 0, and a word that is not a number
  // also reads as 0.
  const auto retcode = static_cast<uint8_t>(std::wcstoul(code.c_str(), nullptr, 10));
  const std::wstring prefix = L"im.biz.tribe." + name + L"." + EncodedId(tribe);
  if (name == L"imrspvisittribe") {
    CImRspVisitTribe p;
    p.m_retcode = retcode;
    p.m_tribeId = Gbk(tribe);
    // This name is posted without a tribe suffix; the listener learns the tribe from m_tribeId in
    // the packet.
    PostPacket(L"im.biz.tribe.imrspvisittribe", p.PackData());
  } else if (name == L"imrspaskjointribe") {
    CImRspAskJointribe p;
    p.m_retcode = retcode;
    p.m_tribeId = Gbk(tribe);
    p.m_text = Gbk(text);
    // The join answer goes out under its numeric protocol name, not under the prefix built above.
    PostPacket(L"protocol.im.6010009." + EncodedId(tribe), p.PackData());
  } else if (name == L"imrspexamaskjointribe") {
    CImRspExamAskjointribe p;
    p.m_retcode = retcode;
    // This packet has no tribe field, so the encoded id in the bus name is the only thing that
    // tells which tribe is meant.
    PostPacket(prefix, p.PackData());
  } else if (name == L"imrspquittribe") {
    CImRspQuitTribe p;
    p.m_retcode = retcode;
    PostPacket(prefix, p.PackData());
  } else if (name == L"imrspclosetribe") {
    CImRspCloseTribe p;
    p.m_retcode = retcode;
    p.m_tribeId = Gbk(tribe);
    PostPacket(prefix, p.PackData());
  } else {
    SimSay("tribe: no result named " + qx::WideToUtf8Std(name));
  }
}

CIMTextMessage TribeMessage(const std::wstring& tribe, const std::wstring& sender, const std::wstring& text) {
  CIMTextMessage m;
  // In a tribe chat the conversation is the tribe itself, so contact and group hold the same id
  // and only senderId names the person.
  m.contactId = tribe.c_str();
  m.groupId = tribe.c_str();
  m.senderId = sender.c_str();
  CString name;
  // The lookup works on the signed-in user's tribes. For an unknown tribe or member senderName
  // keeps its default.
  if (IMTribeMember_GetDispName(m.contactId, m.senderId, name, true)) m.senderName = name;
  m.text = text.c_str();
  m.type = 1;
  m.time = static_cast<LONGLONG>(qx::ClockTimeT());
  m.uuid = ++g_uuid;
  return m;
}

// "CONTACT TEXT": the request as the contact module files it, kept under the contact.
void FileAddFriendRequest(const std::wstring& line) {
  const size_t a = line.find_first_not_of(L' ');
  if (a == std::wstring::npos) return;
  const size_t b = line.find(L' ', a);
  const std::wstring contact = line.substr(a, b == std::wstring::npos ? std::wstring::npos : b - a);
  // A line with only a contact is valid and files a request with an empty text.
  const size_t c = b == std::wstring::npos ? std::wstring::npos : line.find_first_not_of(L' ', b);
  CIMTextMessage m;
  m.contactId = contact.c_str();
  // The store lists add-friend requests by senderId, so the contact has to be set there as well as
  // in contactId.
  m.senderId = contact.c_str();
  m.text = c == std::wstring::npos ? L"" : line.substr(c).c_str();
  m.time = static_cast<LONGLONG>(qx::ClockTimeT());
  m.uuid = ++g_uuid;
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return;
  IMessageBoxService* store = nullptr;
  core->GetInstance(CLSID_MessageBoxService, nullptr, __uuidof(IMessageBoxService), reinterpret_cast<void**>(&store));
  core->Release();
  if (!store) return;
  store->AddMessages(MessageKind_AddFriend, &m, 1);
  store->Release();
  // Posted after the request is filed, because the notice has no content and a listener has to
  // read the store to see what came.
  PostSimMessage(L"im.biz.ui.notifyaddfrdmsg", nullptr);
}

// Commands with no arguments or a layout of their own are dealt with before Split3; the others
// need at least two words and are dropped silently without them.
void Handle(const std::wstring& name, const std::wstring& line) {
  if (name == L"sim.tribe.billboard") {
    PostSimMessage(L"im.biz.billboard.changed.tribeAD", nullptr);
    return;
  }
  if (name == L"sim.store.list") {
    const std::vector<std::wstring> lines = DescribeStore();
    if (lines.empty()) SimSay("store: empty");
    for (const std::wstring& l : lines) SimSay("store: " + qx::WideToUtf8Std(l));
    return;
  }
  if (name == L"sim.tribe.rsp") {
    PostResult(line);
    return;
  }
  if (name == L"sim.contact.addfriend") {
    FileAddFriendRequest(line);
    return;
  }
  std::wstring tribe, sender, text;
  if (!Split3(line, &tribe, &sender, &text)) return;
  if (name == L"sim.tribe.sys") {
    // KIND: the entry's one-character code ("B") or its number ("0x42").
    CImNtfTribeSysmsg p;
    p.m_tribeId = Gbk(tribe);
    TribeSysEntry entry;
    // One character is taken as the code itself, so "7" gives 55, not 7. Longer input is parsed
    // with base 0, so "0x42" and "66" both give 'B'.
    entry.kind = static_cast<uint8_t>(sender.size() == 1 ? sender[0] : std::wcstoul(sender.c_str(), nullptr, 0));
    entry.xml = Gbk(text);
    p.m_entries.push_back(entry);
    PostPacket(L"protocol.im.6020017." + EncodedId(tribe), p.PackData());
    return;
  }
  if (name == L"sim.tribe.join") {
    CImNtfAskJointribe p;
    p.m_tribeId = Gbk(tribe);
    p.m_senderId = Gbk(sender);
    p.m_kind = 2;  // an ask-join notice
    p.m_text = Gbk(text);
    PostPacket(L"im.biz.tribe.imntfaskjointribe." + EncodedId(tribe), p.PackData());
    return;
  }
  // The vector is made for both chat commands and holds a single message; the reference from new
  // is given up at the end whichever branch ran.
  auto* v = new CIMTextMessageVector;
  v->messages.push_back(TribeMessage(tribe, sender, text));
  if (name == L"sim.tribe.msg") {
    if (IXParam* tree = NewSimTree()) {
      tree->SetStringByName(L"contactid", tribe.c_str());
      tree->SetObjectByName(L"msgs", static_cast<IUnknown*>(v));
      PostSimMessage((L"im.biz.tribe.imntftribemsg." + EncodedId(tribe)).c_str(), tree);
      tree->Release();
    }
  } else if (name == L"sim.tribe.quiet") {
    PostSimMessage((L"im.biz.tribe.imntftribemsgquiet." + EncodedId(tribe)).c_str(), static_cast<IUnknown*>(v));
  }
  v->Release();
}

// Each name here needs its branch in Handle, and a branch whose name is not listed is never
// reached.
const wchar_t* const kCommands[] = {L"sim.tribe.msg",  L"sim.tribe.quiet", L"sim.tribe.billboard",
                                    L"sim.tribe.join", L"sim.tribe.rsp",   L"sim.tribe.sys",
                                    L"sim.store.list", L"sim.contact.addfriend"};

}  // namespace

void SubscribeSimTribeCommands() {
  SubscribeSimTribeDialogs();
  for (const wchar_t* n : kCommands)
    SubscribeSim(n, [](const std::wstring& message, IUnknown* param) { Handle(message, SimRootText(param)); });
}

}  // namespace qx::services
