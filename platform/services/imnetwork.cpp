/*
 * Turns text commands heard on the simulated bus into the messages that IM traffic would bring to
 * the client. SubscribeSimImCommands registers one callback for the names in kCommands; Handle
 * splits the command's root text into a first word and a rest, picks a branch by the message name
 * and posts a record, tree or message vector through PostSimMessage. Shell commands need a step
 * beforehand: their verb must have been announced on the bus, or DispatchShell logs them and posts
 * nothing. Process-wide state consists of two counters, the announced verbs under their own mutex
 * and the log of dropped commands.
 */
#include "platform/services/sim/imnetwork.h"

#include <atomic>
#include <mutex>
#include <set>
#include <cwchar>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/crypt/atlenc.h"
#include "platform/services/calllog.h"
#include "platform/services/imcu.h"
#include "platform/services/qxparams_im.h"
#include "platform/services/sim/simbus.h"
#include "platform/services/transfer.h"
#include "platform/ui/winuser.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/transfer.h"

namespace qx::services {
namespace {

// Message increments it before use, so the first text of a run is numbered 1001, and no two texts
// share a number even when they are built on different threads.
std::atomic<LONGLONG> g_uuid{1000};
// The main frame's window event asking for the send-to dialog (lParam: the initial id).
constexpr UINT kSendToFrameEvent = 5028;

// Contact and sender are the same id, since the simulated texts are one-to-one and come from the
// contact. The time comes from qx::ClockTimeT, the clock the offline file's expiry is reckoned
// from as well.
CIMTextMessage Message(const std::wstring& contact, const std::wstring& text) {
  CIMTextMessage m;
  m.contactId = contact.c_str();
  m.senderId = contact.c_str();
  m.text = text.c_str();
  m.time = static_cast<LONGLONG>(qx::ClockTimeT());
  m.uuid = ++g_uuid;
  return m;
}

// The vector's first reference belongs to this function and is given up right after posting, so v
// must not be used below the Release.
void PostMessages(const wchar_t* name, std::vector<CIMTextMessage> messages) {
  auto* v = new CIMTextMessageVector;
  v->messages = std::move(messages);
  PostSimMessage(name, static_cast<IUnknown*>(v));
  v->Release();
}

// "FIRST REST": the first word and the rest of the line.
void Split(const std::wstring& line, std::wstring* first, std::wstring* rest) {
  // A blank line leaves both outputs untouched, so callers pass in empty strings. Runs of blanks
  // between the words are skipped but trailing ones are kept: "bob  hi there " gives "bob" and "hi
  // there ".
  size_t b = line.find_first_not_of(L' ');
  if (b == std::wstring::npos) return;
  size_t e = line.find(L' ', b);
  *first = line.substr(b, e == std::wstring::npos ? std::wstring::npos : e - b);
  if (e != std::wstring::npos) {
    size_t r = line.find_first_not_of(L' ', e);
    if (r != std::wstring::npos) *rest = line.substr(r);
  }
}
// Accepts 1 to 100000 with nothing behind the digits. Whatever else comes, such as "12x", "0",
// "-3" or an empty text, turns into 0; callers use the result as a loop count and so do nothing.
// The upper bound limits how much one command can post.
int Number(const std::wstring& s) {
  wchar_t* end = nullptr;
  long v = std::wcstol(s.c_str(), &end, 10);
  return end && *end == 0 && v > 0 && v <= 100000 ? static_cast<int>(v) : 0;
}

// A new tree from the core runtime; null without one.
IXParam* NewTree() {
  // The reference returned is the caller's to release. When no core can be had the tree stays
  // null, and the posters below then leave without sending.
  IZqCore* core = nullptr;
  IXParam* tree = nullptr;
  if (SUCCEEDED(GetZqCore(&core)) && core) {
    core->CreateXParamObject(&tree);
    core->Release();
  }
  return tree;
}
// A child element of parent named name, holding text.
IXParamNode* AddChild(IXParamNode* parent, const wchar_t* name, const std::wstring* text) {
  // The node is named and filled before it is appended. The caller receives the creation reference
  // and has to release it even if it needs nothing more from the node. A null text is for
  // containers and for values set afterwards with SetLong.
  IXParamNode* node = nullptr;
  if (!parent->CreateNode(&node) || !node) return nullptr;
  node->SetName(name, -1);
  if (text) node->SetText(text->c_str(), static_cast<int>(text->size()));
  parent->AppendChild(node);
  return node;
}
// Stores the value by name with SetStringByName, where PostRecord writes child elements. The two
// trees are not built alike, so a new message must use the form its receiver reads.
void PostKeyed(const std::wstring& name, const wchar_t* key, const std::wstring& value) {
  IXParam* tree = NewTree();
  if (!tree) return;
  tree->SetStringByName(key, value.c_str());
  PostSimMessage(name.c_str(), tree);
  tree->Release();
}
// A tree whose root holds the text.
void PostRootText(const std::wstring& name, const std::wstring& value) {
  IXParam* tree = NewTree();
  if (!tree) return;
  IXParamNode* root = nullptr;
  // Without a root the message still goes out, carrying an empty tree; PostStatus and PostRecord
  // behave the same way.
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    root->SetText(value.c_str(), static_cast<int>(value.size()));
    root->Release();
  }
  PostSimMessage(name.c_str(), tree);
  tree->Release();
}
// Nests the three values in one StatusList element under the root. OldStatus is written as 0
// whatever was sent before, because no status is remembered here.
void PostStatus(const std::wstring& contact, LONG status) {
  IXParam* tree = NewTree();
  if (!tree) return;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    if (IXParamNode* item = AddChild(root, L"StatusList", nullptr)) {
      if (IXParamNode* n = AddChild(item, L"strUID", &contact)) n->Release();
      if (IXParamNode* n = AddChild(item, L"NewStatus", nullptr)) {
        n->SetLong(status);
        n->Release();
      }
      if (IXParamNode* n = AddChild(item, L"OldStatus", nullptr)) {
        n->SetLong(0);
        n->Release();
      }
      item->Release();
    }
    root->Release();
  }
  PostSimMessage(L"im.biz.chat.contactstatusupdated", tree);
  tree->Release();
}
// File, folder and picture commands draw on the same counter, so "sim-1" may be followed by
// "sim-picture-2"; a number is used once per run, whichever kind took it.
std::atomic<int> g_session{1};

// A record tree: each field a child element of the root holding its text.
void PostRecord(const std::wstring& name, const std::vector<std::pair<const wchar_t*, std::wstring>>& fields) {
  IXParam* tree = NewTree();
  if (!tree) return;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    for (const auto& [key, value] : fields)
      if (IXParamNode* n = AddChild(root, key, &value)) n->Release();
    root->Release();
  }
  PostSimMessage(name.c_str(), tree);
  tree->Release();
}

// The picture event names its contact by the GBK bytes in Base64.
std::wstring PictureEventName(const std::wstring& contact) {
  // Base64Encode narrows length to what it wrote and the string is then cut to that; NOCRLF keeps
  // line breaks out of the name. The contact "ab" has the bytes 61 62, which become "YWI=", so the
  // event ends in ".event.YWI=". Base64 is plain ASCII, so widening it byte by byte is exact. A
  // failed encoding leaves the bare prefix.
  const std::string bytes = qx::WideToMultiByte(936, contact);
  int length = Base64EncodeGetRequiredLength(static_cast<int>(bytes.size()), ATL_BASE64_FLAG_NOCRLF);
  std::string encoded(static_cast<size_t>(length), '\0');
  if (!Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()), encoded.data(),
                    &length, ATL_BASE64_FLAG_NOCRLF))
    length = 0;
  encoded.resize(static_cast<size_t>(length));
  return L"im.ui.picture_transmssion.event." + std::wstring(encoded.begin(), encoded.end());
}

// A contact-list change of the contact service: "added", "deleted", "moved" or "dispname" (TEXT is
// the new display name).
void PostContactChange(const std::wstring& kind, const std::wstring& contact, const std::wstring& text) {
  // A kind that matches none of the four words posts nothing. The display-name change travels as
  // named strings, the other three as child elements.
  if (kind == L"added") {
    PostRecord(L"ims.biz.cm.contactadded", {{L"strUID", contact}, {L"lResult", L"0"}, {L"strDispName", text}});
  } else if (kind == L"deleted") {
    PostRecord(L"ims.biz.cm.rspdelcontact", {{L"strUID", contact}, {L"lResult", L"0"}});
  } else if (kind == L"moved") {
    PostRecord(L"ims.biz.cm.movecontact", {{L"strUID", contact}, {L"lResult", L"0"}});
  } else if (kind == L"dispname") {
    IXParam* tree = NewTree();
    if (!tree) return;
    tree->SetStringByName(L"strUID", contact.c_str());
    tree->SetStringByName(L"strDispName", text.c_str());
    PostSimMessage(L"ims.biz.cm.changecontactdispname", tree);
    tree->Release();
  }
}

// The verbs some component announced with "im.biz.cmddisp.ready4shell.zorim.VERB".
std::mutex g_verbsMu;
// Allocated once and left alive until the process ends, so a bus callback that arrives during
// shutdown does not meet a destroyed set. Callers hold g_verbsMu.
std::set<std::wstring>& Verbs() {
  static auto* v = new std::set<std::wstring>;
  return *v;
}
// Keeps the URLs DispatchShell turned away, both those of another scheme and those whose verb
// nobody had announced.
CallLog& DroppedShellCommands() {
  static auto* log = new CallLog;
  return *log;
}

// -1 marks a character that is no hex digit; PercentDecode tests both digits for it before
// combining them.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}
// Percent-decoded as UTF-8 bytes; a "%" without two hex digits stays as it is.
std::wstring PercentDecode(const std::wstring& text) {
  // Bytes are gathered first and converted once at the end, because one character may be spread
  // over several escapes: "%C3%A9" gives the bytes C3 A9, which together are U+00E9.
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // The length test stands before the digit tests to keep the indexes in range. A "%" among the
    // last two characters is therefore copied: "50%" stays "50%", while "%41" just fits and gives
    // "A".
    if (text[i] == L'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else if (text[i] == L'+') {
      bytes.push_back(' ');
    } else {
      bytes += qx::WideToUtf8Std(std::wstring(1, text[i]));
    }
  }
  return qx::Utf8ToWideStd(bytes);
}

// "zorim:VERB?k=v&..." as the external-command dispatcher passes it on.
void DispatchShell(const std::wstring& url) {
  // A command must start with the scheme, compared with regard to case, and carry an announced
  // verb. Once "open" is announced, "zorim:open?id=7&t=a%20b" posts
  // "im.biz.cmddisp.shellnotify.zorim.open" with id "7" and t "a b".
  static const std::wstring kScheme = L"zorim:";
  if (url.compare(0, kScheme.size(), kScheme) != 0) {
    DroppedShellCommands().Add({"Dropped", {url}, {}});
    return;
  }
  const size_t q = url.find(L'?');
  const std::wstring verb = url.substr(kScheme.size(), q == std::wstring::npos ? std::wstring::npos : q - kScheme.size());
  {
    // The lock ends with this block, before the message is posted, so a receiver that announces a
    // further verb does not block on it.
    std::lock_guard<std::mutex> lock(g_verbsMu);
    if (!Verbs().count(verb)) {
      DroppedShellCommands().Add({"Dropped", {url}, {}});
      return;
    }
  }
  IXParam* tree = NewTree();
  if (!tree) return;
  IXParamNode* root = nullptr;
  tree->GetRoot(&root);
  if (q != std::wstring::npos) {
    size_t at = q + 1;
    // at may equal the size, after a trailing "?" or "&"; the pair is then empty and skipped, and
    // end + 1 lies past the size and ends the loop.
    while (at <= url.size()) {
      size_t end = url.find(L'&', at);
      if (end == std::wstring::npos) end = url.size();
      const std::wstring pair = url.substr(at, end - at);
      const size_t eq = pair.find(L'=');
      // A pair without "=" or with an empty name is passed over, while an empty value is kept. The
      // name is used as written; the value alone is percent-decoded.
      if (eq != std::wstring::npos && eq > 0) {
        const std::wstring key = pair.substr(0, eq), value = PercentDecode(pair.substr(eq + 1));
        // The pair is stored as a named string here and as a child element below, so either way of
        // reading the tree finds it.
        tree->SetStringByName(key.c_str(), value.c_str());
        if (root) {
          if (IXParamNode* n = AddChild(root, key.c_str(), &value)) n->Release();
        }
      }
      at = end + 1;
    }
  }
  if (root) root->Release();
  PostSimMessage((L"im.biz.cmddisp.shellnotify.zorim." + verb).c_str(), tree);
  tree->Release();
}

void Handle(const std::wstring& name, const std::wstring& line) {
  std::wstring first, rest;
  Split(line, &first, &rest);
  if (name == L"sim.user.config") {
    if (!first.empty()) IMCU_SetConfig(first.c_str(), rest.c_str());
    return;
  }
  if (name == L"sim.im.subscription") {
    const int n = Number(first);
    // Each notice travels in a vector and a message of its own, unlike the offline texts, which
    // are gathered into one.
    for (int i = 1; i <= n; ++i) {
      auto* v = new CSubscriptionMessageVector;
      v->messages.push_back({std::to_wstring(i).c_str(), (L"notice " + std::to_wstring(i)).c_str(), L"", 0});
      PostSimMessage(L"im.biz.subscription_message", static_cast<IUnknown*>(v));
      v->Release();
    }
    return;
  }
  // The two commands above deal with an empty text themselves; the branches below may rely on a
  // non-empty first word.
  if (first.empty()) return;
  if (name == L"sim.im.file" || name == L"sim.im.folder") {
    // The contact offers a file or folder to the signed-in user.
    const bool folder = name == L"sim.im.folder";
    CString me;
    IMCU_GetCurrentUserID(me);
    const std::wstring session = L"sim-" + std::to_wstring(g_session++);
    // The session is registered before the request is posted, so a receiver that looks it up at
    // once finds it.
    AddSimTransferSession(folder, session, first, static_cast<const wchar_t*>(me));
    PostKeyed((folder ? L"im.biz.recv.folder_transfer.request." : L"im.biz.recv.file_transfer.request.") + session,
              L"sessionId_", session);
  } else if (name == L"sim.im.offlinefile") {
    // An offline file the contact left: "NAME SIZE".
    std::wstring file, size;
    Split(rest, &file, &size);
    if (file.empty()) return;
    CString me;
    IMCU_GetCurrentUserID(me);
    // The extension is what follows the last dot: for "bob plan.tar.gz 2048" the file is
    // "plan.tar.gz" and the extension "gz". A name without a dot has none.
    const size_t dot = file.rfind(L'.');
    const std::wstring ext = dot == std::wstring::npos ? std::wstring() : file.substr(dot + 1);
    // A size outside 1 to 0xFFFFFFFF, or a text that does not start with a number, is sent as "0".
    // The expiry lies 604800 seconds after the clock's present time.
    const long long bytes = std::wcstoll(size.c_str(), nullptr, 10);
    const long long week = 7LL * 24 * 3600;
    PostRecord(L"im.biz.u2u.recv.offline_file",
               {{L"contactid", first},
                {L"uid", static_cast<const wchar_t*>(me)},
                {L"type", L"0"},
                {L"offfileDownUrl", L"http://sim.invalid/offline/" + file},
                {L"offFileName", file},
                {L"offFileExt", ext},
                {L"offFileMd5", L""},
                {L"offFileSize", std::to_wstring(bytes > 0 && bytes <= 0xFFFFFFFFLL ? bytes : 0)},
                {L"offFileExpire", std::to_wstring(static_cast<long long>(qx::ClockTimeT()) + week)}});
  } else if (name == L"sim.im.picture") {
    // A picture of the contact's chat finished arriving: "IMAGE" is its image id.
    PostRecord(PictureEventName(first), {{L"session_id", L"sim-picture-" + std::to_wstring(g_session++)},
                                         {L"event_id", L"0"},
                                         {L"peer_contact_id", first},
                                         {L"image_id", rest},
                                         {L"transmission_direction", L"0"}});
  } else if (name == L"sim.contact.change") {
    // The first word is the kind of change in this command, so the contact has to be split from
    // the rest.
    std::wstring contact, text;
    Split(rest, &contact, &text);
    if (!contact.empty()) PostContactChange(first, contact, text);
  } else if (name == L"sim.im.typing") {
    PostRootText(L"im.biz.u2u.recv.notify.writting_message." + first, first);
  } else if (name == L"sim.im.stoptyping") {
    PostRootText(L"im.biz.u2u.recv.notify.stop_writting." + first, first);
  } else if (name == L"sim.contact.status") {
    PostStatus(first, static_cast<LONG>(std::wcstol(rest.c_str(), nullptr, 10)));
  } else if (name == L"sim.shell") {
    // The rest of the line is not passed on, so blanks in a URL have to be written as "%20" or
    // "+".
    DispatchShell(first);
  } else if (name == L"sim.ui.sendto") {
    // Another module of the client asks the main frame for the send-to dialog with this id.
    if (HWND frame = FindWindowW(nullptr, L"ZorQXMainFrame"))
      SendMessageW(frame, kSendToFrameEvent, 0, reinterpret_cast<LPARAM>(first.c_str()));
  } else if (name == L"sim.im.text") {
    PostMessages(L"im.biz.u2u.recv.text", {Message(first, rest)});
  } else if (name == L"sim.im.quiet") {
    PostMessages(L"im.biz.u2u.recv.quiettext", {Message(first, rest)});
  } else if (name == L"sim.im.burst") {
    const int n = Number(rest);
    for (int i = 1; i <= n; ++i) PostMessages(L"im.biz.u2u.recv.text", {Message(first, L"message " + std::to_wstring(i))});
  } else if (name == L"sim.im.offline") {
    // "2 3" gives offline01 and offline02 with three messages each, six in one event. %02d sets a
    // minimum width, so contact 100 becomes offline100; the 32 characters hold the largest count
    // Number lets through. If either count is 0 no event is posted.
    const int contacts = Number(first), per = Number(rest);
    std::vector<CIMTextMessage> all;
    for (int c = 1; c <= contacts; ++c) {
      wchar_t id[32];
      std::swprintf(id, 32, L"offline%02d", c);
      for (int m = 1; m <= per; ++m) all.push_back(Message(id, L"offline message " + std::to_wstring(m)));
    }
    if (!all.empty()) PostMessages(L"im.biz.u2u.recv.offline.allmsgs", std::move(all));
  }
}

// A new command needs both an entry here and a branch in Handle, since the loop in
// SubscribeSimImCommands is what connects the two.
const wchar_t* const kCommands[] = {L"sim.im.text",       L"sim.im.burst",        L"sim.im.quiet",
                                    L"sim.im.offline",    L"sim.im.subscription", L"sim.user.config",
                                    L"sim.im.file",       L"sim.im.folder",       L"sim.im.typing",
                                    L"sim.im.stoptyping", L"sim.contact.status",  L"sim.shell",
                                    L"sim.ui.sendto",     L"sim.im.offlinefile",  L"sim.im.picture",
                                    L"sim.contact.change"};

}  // namespace

void SubscribeSimImCommands() {
  SubscribeSim(L"im.biz.cmddisp.ready4shell.", [](const std::wstring& message, IUnknown*) {
    static const std::wstring kPrefix = L"im.biz.cmddisp.ready4shell.zorim.";
    // An announcement for another scheme is ignored. From "im.biz.cmddisp.ready4shell.zorim.open"
    // the set receives "open", and a repeated announcement changes nothing.
    if (message.compare(0, kPrefix.size(), kPrefix) != 0) return;
    std::lock_guard<std::mutex> lock(g_verbsMu);
    Verbs().insert(message.substr(kPrefix.size()));
  });
  for (const wchar_t* n : kCommands)
    SubscribeSim(n, [](const std::wstring& message, IUnknown* param) { Handle(message, SimRootText(param)); });
}

}  // namespace qx::services
