/*
 * Plays the login server and the client's login service in one process: it checks passwords
 * against a JSON accounts file, keeps the signed-in session and stores saved accounts as XML.
 * Callers enter through the COM object Service or the free functions at the end. Start examines a
 * login and may park it behind a challenge; SignIn then sets the session and posts the results on
 * the bus. Bus commands script answers and break connections. State lives under one mutex and the
 * saved file under another; messages are posted with the state mutex released, so receivers may
 * call back in.
 */
#include "platform/services/sim/simcalls.h"
#include "platform/services/loginservice.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/random.h"
#include "platform/base/sync.h"
#include "platform/crypt/atlenc.h"
#include "platform/crypt/desencrypt.h"
#include "platform/json/json_spirit.h"
#include "platform/services/bizevents.h"
#include "platform/services/comobject.h"
#include "platform/services/helpplugin.h"
#include "platform/services/configdb.h"
#include "platform/services/digest.h"
#include "platform/services/corecodec.h"
#include "platform/services/checkcode.h"
#include "platform/services/imchallenge.h"
#include "platform/services/phoneverify.h"
#include "platform/services/qrlogin.h"
#include "platform/services/sim/simbus.h"
#include "platform/services/updatewrapper.h"
#include "platform/services/sim/simnet.h"
#include "platform/services/sim/simtasks.h"
#include "platform/services/sim/webcontrol.h"
#include "platform/services/sim/updateservice.h"
#include "platform/services/ssobinding.h"
#include "platform/win/files.h"
#include "platform/win/network.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/checkcode.h"
#include "platform/services/sim/helpplugin.h"
#include "platform/services/sim/imchallenge.h"
#include "platform/services/sim/imnetwork.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/phoneverify.h"
#include "platform/services/sim/qrlogin.h"
#include "platform/services/sim/ssobinding.h"
#include "platform/services/sim/tribenetwork.h"
#include "platform/services/sim/updatewrapper.h"

namespace qx::services {
namespace {

// Allocated on first use and not destroyed, so a call logged while other statics are being torn
// down still finds it. St, Stored, FileMutex and Pending follow the same pattern.
CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

// Overwrites the text when the scope is left, early returns and exceptions included.
// OPENSSL_cleanse is used because an ordinary memset on a dying buffer may be optimised away.
struct Wiped {
  std::string s;
  ~Wiped() { OPENSSL_cleanse(s.data(), s.size()); }
};

// ---- the session, the accounts file and the scripted answers --------------------------------------

struct State {
  // Guards the fields below and Pending as well. It is not recursive, so a function that takes it
  // must not be called with it held; the helpers ending in Locked are there for callers that
  // already have it.
  std::mutex mu;
  LoginSession session;
  // Empty stands for the default, sim/accounts.json beside the executable.
  std::wstring accountsFile;
  std::wstring requestedAccount;  // as typed, a sub-account with ":"
  // The credential of each account (site + "/" + account, lower case) as the page sent it.
  std::map<std::wstring, std::string> credentials;
  // The session ticket of the last good login (its account keyed as above): what a re-login with
  // the saved credentials signs in with, whether or not the password is remembered. In memory only,
  // from the login until a logout, a rejection of the account or the server's end of the session.
  struct SessionTicket {
    // Built from the account as typed, so the ticket of "main:sub" does not serve a later login as
    // "main".
    std::wstring key;
    std::string ticket;
  };
  std::optional<SessionTicket> ticket;
  // Used up by the next start with a valid mode, even one of mode 2, which heeds "refuse" alone.
  // "refuse" fails the call, "hold" sets the start aside, and other text is read as the error
  // number to answer with.
  std::optional<std::wstring> nextAnswer;  // "sim.login.next"
  // A start taken while "sim.login.next hold" was set, answered on "sim.login.release".
  struct HeldStart {
    LONG mode, passType, loginState;
    std::wstring site, user, password;
  };
  std::optional<HeldStart> held;
  // Used up by the next mode 2 start that gets past the session and network checks.
  std::optional<std::wstring> nextImAnswer;  // "sim.im.next"
  uint64_t slowSaveMs = 0;  // "sim.login.slowsave"
  std::condition_variable never;  // a slow save only waits for its time on the clock
  // Zero means that no IM login is showing its steps, which is how CancelImSteps tells whether
  // there is something to cancel.
  UINT_PTR imStepTimer = 0;
  int imStep = 0;
  // Set by "sim.net.offline", so that "sim.net.online" announces a reconnection only when that
  // command came before.
  bool wentOffline = false;
  // Accounts (site user ids) whose role has been chosen this run.
  std::set<std::wstring> rolesChosen;
};
State& St() {
  static auto* s = new State;
  return *s;
}

// The lock is released before SetConfigUser runs, so that function may ask for the session without
// blocking on the mutex. It is told on sign-in and sign-out alike, which keeps the option store in
// step with the user.
void SetSession(const LoginSession& session) {
  {
    std::lock_guard<std::mutex> lock(St().mu);
    St().session = session;
  }
  SetConfigUser(session.SiteUserId());
}

void EndSession() { SetSession(LoginSession{}); }

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Site "SiteA" and account "Bob" give "sitea/bob". Lower case makes the map agree with the
// accounts file, where names are matched without regard to case.
std::wstring CredentialKey(const std::wstring& site, const std::wstring& account) {
  return Lower(site) + L"/" + Lower(account);
}

// Whether the key names the account (of that site; any site when site is empty).
bool KeyNamesAccount(const std::wstring& key, const std::wstring& site, const std::wstring& account) {
  // Compares the tail of the key, so that an empty site can match an account at any site. For
  // "bob", "sitea/bob" matches, while "sitea/xbob" fails on the missing slash. The size test is
  // strict to leave room for that slash and keep the index in range.
  const bool sameAccount = key.size() > account.size() &&
                           key.compare(key.size() - account.size(), account.size(), Lower(account)) == 0 &&
                           key[key.size() - account.size() - 1] == L'/';
  return sameAccount && (site.empty() || key == CredentialKey(site, account));
}

// Caller holds St().mu.
void DropSessionTicketLocked() {
  // The bytes are overwritten before the reset, because afterwards they can no longer be reached.
  if (St().ticket) OPENSSL_cleanse(St().ticket->ticket.data(), St().ticket->ticket.size());
  St().ticket.reset();
}

void DropSessionTicket() {
  std::lock_guard<std::mutex> lock(St().mu);
  DropSessionTicketLocked();
}

// Caller holds St().mu. A new ticket for the login that just succeeded; the last one is void.
void IssueSessionTicketLocked(const std::wstring& site, const std::wstring& account) {
  DropSessionTicketLocked();
  State::SessionTicket& t = St().ticket.emplace();
  t.key = CredentialKey(site, account);
  // The string gets its full size first and is then filled in place. HoldsSessionTicket tests that
  // a ticket exists and that its key names the account; the random bytes themselves are not
  // compared.
  t.ticket.assign(32, '\0');
  qx::RandomBytes(t.ticket.data(), t.ticket.size());
}

bool HoldsSessionTicket(const std::wstring& site, const std::wstring& account) {
  std::lock_guard<std::mutex> lock(St().mu);
  return St().ticket && !St().ticket->ticket.empty() && St().ticket->key == CredentialKey(site, account);
}

void ForgetCredential(const std::wstring& site, const std::wstring& account) {
  std::lock_guard<std::mutex> lock(St().mu);
  // Several entries can match when the site is empty, so the loop visits the whole map. erase
  // returns the next iterator, which is why only the other branch advances.
  for (auto it = St().credentials.begin(); it != St().credentials.end();) {
    if (KeyNamesAccount(it->first, site, account)) {
      OPENSSL_cleanse(it->second.data(), it->second.size());
      it = St().credentials.erase(it);
    } else {
      ++it;
    }
  }
}

std::string AccountsFilePath() {
  std::wstring file;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    file = St().accountsFile;
  }
  if (!file.empty()) return qx::NativePath(file);
  return qx::NativePath(qx::GetExecutableDir()) + "sim/accounts.json";
}

// One entry of the accounts file. LoadAccounts drops entries lacking a name or a hash and fills in
// site and nick, so a loaded Account has all four.
struct Account {
  std::wstring account, site, nick, salt, sha256;
  std::optional<int> qxMode;
  bool locked = false;
  bool quexNumLogined = false, bindQuexNum = false;
  // "domains": the account has to choose one before it is signed in (the "initrole" challenge).
  bool needsRole = false;
  json_spirit::wmArray domains;
  std::int64_t postId = 0;
  ImChallenge imChallenge;  // what the IM side asks before it lets the account in
  // "challenge": a check the login waits for after the password ("qrcheck", "verify").
  std::wstring challenge;
  // "verify": one-click offered ("qxpendra") and its parameter ("kelvorparam").
  bool qxpendra = false;
  std::wstring kelvorparam;
};

bool SameTextNoCase(const std::wstring& a, const std::wstring& b) { return Lower(a) == Lower(b); }

// False when the file cannot be read or is not a list of accounts.
bool LoadAccounts(std::vector<Account>* out) {
  // The file is read on each call, so an edit takes effect at the next login without a restart.
  std::string bytes;
  if (!qx::ReadNativeFileBytes(AccountsFilePath(), &bytes)) return false;
  json_spirit::wmValue root;
  if (!json_spirit::read(qx::Utf8ToWideStd(bytes), root) || root.type() != json_spirit::array_type) return false;
  // A missing key and a value of another type both read as empty, so a malformed field costs that
  // field and not the whole load.
  auto text = [](const json_spirit::wmObject& o, const wchar_t* key) {
    auto it = o.find(key);
    return it != o.end() && it->second.type() == json_spirit::str_type ? it->second.get_str() : std::wstring();
  };
  for (const auto& v : root.get_array()) {
    if (v.type() != json_spirit::obj_type) continue;
    const auto& o = v.get_obj();
    // The braces fill the first seven members by their order of declaration, from account to
    // locked. A member inserted among them would shift the values.
    Account a{text(o, L"account"), text(o, L"site"), text(o, L"nick"), text(o, L"salt"), text(o, L"sha256"), {}, false};
    auto mode = o.find(L"qxMode");
    if (mode != o.end() && mode->second.type() == json_spirit::int_type) a.qxMode = mode->second.get_int();
    auto flag = [&o](const wchar_t* key) {
      auto it = o.find(key);
      return it != o.end() && it->second.type() == json_spirit::bool_type && it->second.get_bool();
    };
    a.locked = flag(L"locked");
    a.quexNumLogined = flag(L"quexNumLogined");
    a.bindQuexNum = flag(L"bindQuexNum");
    a.challenge = text(o, L"challenge");
    a.qxpendra = flag(L"qxpendra");
    a.kelvorparam = text(o, L"kelvorparam");
    auto domains = o.find(L"domains");
    if (domains != o.end() && domains->second.type() == json_spirit::array_type) {
      // The presence of the list is what counts: an account with an empty "domains" list has to
      // choose a role too.
      a.needsRole = true;
      a.domains = domains->second.get_array();
      auto post = o.find(L"post_id");
      if (post != o.end() && post->second.type() == json_spirit::int_type) a.postId = post->second.get_int64();
    }
    a.imChallenge.kind = text(o, L"imChallenge");
    a.imChallenge.phoneNo = text(o, L"phoneNo");
    if (auto products = o.find(L"products"); products != o.end() && products->second.type() == json_spirit::array_type)
      for (const auto& p : products->second.get_array())
        if (p.type() == json_spirit::str_type) a.imChallenge.products.push_back(p.get_str());
    // An entry without a name or a hash could not be signed in to and is left out. The nick falls
    // back to the account name, which matters beyond display, because the IM password is keyed
    // with it.
    if (a.account.empty() || a.sha256.empty()) continue;
    if (a.site.empty()) a.site = L"dodavero";
    if (a.nick.empty()) a.nick = a.account;
    out->push_back(std::move(a));
  }
  return true;
}

// Equal lengths compared without an early exit, so the time taken tells nothing of the hash.
bool SameHash(const std::string& a, const std::wstring& b) {
  // Differences are collected with OR over the full length, so the loop takes as long for a
  // mismatch in the first character as for one in the last. The file's hash is lowered first and
  // may be written in either case; the computed one is compared as it stands.
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(std::towlower(b[i]) ^ static_cast<unsigned char>(a[i]));
  return diff == 0;
}

// ---- the account page's password cipher, undone -------------------------------------------------------
// The same settings as the page ([Security] of DedUdiderivo.ini, same defaults), this service's own
// code.

std::string SecuritySetting(const wchar_t* key, const char* fallback) {
  const std::wstring ini = qx::GetExecutableDir() + L"DedUdiderivo.ini";
  wchar_t value[256] = {};
  // With an empty default a missing setting and an empty one look alike, and both give the
  // fallback. The buffer is wiped because these settings feed the password key.
  const DWORD n = GetPrivateProfileStringW(L"Security", key, L"", value, 256, ini.c_str());
  std::string text = n ? qx::WideToMultiByte(CP_UTF8, std::wstring(value, n)) : std::string();
  OPENSSL_cleanse(value, sizeof value);
  return text.empty() ? std::string(fallback) : text;
}

std::string CodecText(const std::string& bytes) {
  IZqCore* core = nullptr;
  std::string out = bytes;  // a failing codec leaves the key source
  if (FAILED(GetZqCore(&core)) || !core) return out;
  ICoreCodec* codec = nullptr;
  if (SUCCEEDED(core->CreateInstance(CLSID_CoreCodec, nullptr, __uuidof(ICoreCodec), reinterpret_cast<void**>(&codec))) &&
      codec) {
    // The bytes go in as a byte-string BSTR, not as UTF-16 text; what comes back is text and is
    // turned into GBK bytes. A failure on the way leaves out with the source bytes. SysFreeString
    // accepts null, so both strings are freed without a test.
    BSTR in = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
    BSTR text = nullptr;
    if (SUCCEEDED(codec->Encode(in, &text)) && text)
      out = qx::WideToMultiByte(936, std::wstring(text, SysStringLen(text)));
    SysFreeString(in);
    SysFreeString(text);
    codec->Release();
  }
  core->Release();
  return out;
}

// Prefix, account and suffix are joined as wide text, turned into GBK and put through the codec;
// the first 8 bytes are the key, the size DES takes. A shorter result gives way to the configured
// fallback. The account enters as the caller spells it, letter case included. A change here has to
// be matched wherever passwords are encrypted, or none will decrypt.
std::string PagePasswordKey(const std::wstring& account) {
  const std::string source = qx::WideToMultiByte(936, qx::MultiByteToWide(936, SecuritySetting(L"LoginPrefixSalt", "Zq#5t")) +
                                                          account +
                                                          qx::MultiByteToWide(936, SecuritySetting(L"LoginSuffixSalt", "Lg!n92wX")));
  std::string key = CodecText(source);
  if (key.size() >= 8) return key.substr(0, 8);
  return SecuritySetting(L"LoginFallbackKey", "Qx8vT2mK");
}

// Empty when the text does not decrypt.
std::wstring DecryptPagePassword(const std::wstring& cipherText, const std::wstring& account) {
  // Works backwards through Base64, DES and GBK. Key, cipher bytes and plain bytes wipe
  // themselves, but the returned text is the caller's to overwrite, as Start and ImPasswordGood
  // do.
  Wiped key{PagePasswordKey(account)};
  const std::string base64 = qx::WideToMultiByte(CP_UTF8, cipherText);
  Wiped bytes{std::string(static_cast<size_t>(Base64DecodeGetRequiredLength(static_cast<int>(base64.size()))) + 1, '\0')};
  int n = static_cast<int>(bytes.s.size());
  if (base64.empty() || !Base64Decode(base64.data(), static_cast<int>(base64.size()), reinterpret_cast<BYTE*>(bytes.s.data()), &n))
    return std::wstring();
  bytes.s.resize(static_cast<size_t>(n));
  CDesEncrypt des;
  Wiped plain;
  if (!des.Decrypt(bytes.s, des.SetKey(key.s), &plain.s)) return std::wstring();
  return qx::MultiByteToWide(936, plain.s);
}

// ---- the stored string form of saved secrets -----------------------------------------------------------

struct StoredCodec {
  // Held while encrypt or decrypt runs, so an installed function must not call
  // SetStoredSecretCodec itself.
  std::mutex mu;
  std::function<std::string(const std::string&)> encrypt, decrypt;
};
StoredCodec& Stored() {
  static auto* s = new StoredCodec;
  return *s;
}

// Empty when no codec is installed: a secret is then not kept at all.
std::wstring ToStoredForm(const std::string& secret) {
  std::lock_guard<std::mutex> lock(Stored().mu);
  if (secret.empty() || !Stored().encrypt) return std::wstring();
  return qx::MultiByteToWide(CP_UTF8, Stored().encrypt(secret));
}
// An absent secret and an absent codec both give an empty credential, which Start then answers
// like a wrong password.
std::string FromStoredForm(const std::wstring& stored) {
  std::lock_guard<std::mutex> lock(Stored().mu);
  if (stored.empty() || !Stored().decrypt) return std::string();
  return Stored().decrypt(qx::WideToMultiByte(CP_UTF8, stored));
}

// ---- the saved-account file ------------------------------------------------------------------------

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;  // one account, field order kept

// The first match wins. A missing field reads as empty, so a caller cannot tell it from one that
// is present without text.
std::wstring Field(const Fields& f, const wchar_t* name) {
  for (const auto& [k, v] : f)
    if (k == name) return v;
  return std::wstring();
}
// Replaces the value in place to keep the order of the fields; a new name goes to the end.
void SetField(Fields& f, const wchar_t* name, const std::wstring& value) {
  for (auto& [k, v] : f)
    if (k == name) {
      v = value;
      return;
    }
  f.emplace_back(name, value);
}

// Held across a whole load, change and save, so two callers cannot overwrite each other's changes.
// Code that holds it does not take St().mu; functions needing both finish with that one first, and
// this order should be kept to avoid a deadlock.
std::mutex& FileMutex() {
  static auto* m = new std::mutex;
  return *m;
}

IXParam* NewTree() { return NewSimTree(); }

Fields ReadFields(IXParamNode* node) {
  Fields f;
  IXParamNode* child = nullptr;
  if (!node->GetFirstChild(&child)) return f;
  // Each round asks for the next sibling before it releases the current child, so the walk does
  // not lean on a node it has given up. Children without a name are skipped, and nested elements
  // are not entered.
  while (child) {
    const wchar_t* name = nullptr;
    int nameLen = 0;
    const wchar_t* text = nullptr;
    int len = 0;
    if (child->GetName(&name, &nameLen) && name) {
      std::wstring value = child->GetText(&text, &len, nullptr) && text ? std::wstring(text, static_cast<size_t>(len)) : std::wstring();
      f.emplace_back(std::wstring(name, static_cast<size_t>(nameLen)), value);
    }
    IXParamNode* next = nullptr;
    child->GetNextSibling(&next);
    child->Release();
    child = next;
  }
  return f;
}

// One child per field, in field order, each holding its text.
bool AppendChildren(IXParamNode* node, const Fields& fields) {
  bool ok = true;
  // After the first failure ok keeps further nodes from being made. child starts as null in each
  // round, so the release below touches only a node made in that round.
  for (const auto& [k, v] : fields) {
    IXParamNode* child = nullptr;
    ok = ok && node->CreateNode(&child) && child && child->SetName(k.c_str(), static_cast<int>(k.size())) &&
         child->SetText(v.c_str(), static_cast<int>(v.size())) && node->AppendChild(child);
    if (child) child->Release();
  }
  return ok;
}

bool AppendFields(IXParamNode* parent, const wchar_t* name, const Fields& fields) {
  IXParamNode* node = nullptr;
  bool ok = parent->CreateNode(&node) && node && node->SetName(name, -1) && AppendChildren(node, fields) &&
            parent->AppendChild(node);
  if (node) node->Release();
  return ok;
}

// Caller holds FileMutex. A damaged file is set aside and reads as no accounts.
std::vector<Fields> LoadSavedLocked() {
  std::vector<Fields> users;
  const std::wstring path = SavedUsersFilePath();
  // A missing file is the ordinary state before the first save and gives an empty list, not an
  // error.
  if (!PathFileExistsW(path.c_str())) return users;
  IXParam* tree = NewTree();
  if (!tree) return users;
  if (FAILED(tree->LoadFromFile(path.c_str()))) {
    // Moving the damaged file aside lets the next save write a new one while its content stays
    // available under ".damaged". An earlier file of that name is replaced.
    MoveFileExW(path.c_str(), (path + L".damaged").c_str(), MOVEFILE_REPLACE_EXISTING);
    tree->Release();
    return users;
  }
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    IXParamNode* node = nullptr;
    if (root->FindChildByName(&node, L"time2uinfos", -1, 0)) {
      while (node) {
        users.push_back(ReadFields(node));
        IXParamNode* next = nullptr;
        node->GetNextNamedSibling(&next);
        node->Release();
        node = next;
      }
    }
    root->Release();
  }
  tree->Release();
  return users;
}

// Writes the whole list anew, so callers pass the full list they loaded and not just the changed
// record.
bool SaveSavedLocked(const std::vector<Fields>& users) {
  IXParam* tree = NewTree();
  if (!tree) return false;
  IXParamNode* root = nullptr;
  bool ok = SUCCEEDED(tree->GetRoot(&root)) && root && root->SetName(L"savedusers", -1);
  // One record that cannot be built keeps SaveToFile from running, so the existing file is not
  // replaced by a partial list.
  for (const Fields& f : users) ok = ok && AppendFields(root, L"time2uinfos", f);
  if (root) root->Release();
  const std::wstring path = SavedUsersFilePath();
  // Creates the folder part of the path with its parents. The result is not examined, because an
  // existing folder is reported as an error code too; a real failure shows in SaveToFile.
  SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L"\\/")).c_str(), nullptr);
  ok = ok && SUCCEEDED(tree->SaveToFile(path.c_str(), L"\t", L"\r\n", L"utf-8"));
  tree->Release();
  return ok;
}

// The file's counterpart to KeyNamesAccount: case does not matter, and an empty site matches the
// login id at any site.
bool SameAccount(const Fields& f, const std::wstring& site, const std::wstring& loginId) {
  return SameTextNoCase(Field(f, L"loginid"), loginId) && (site.empty() || SameTextNoCase(Field(f, L"site"), site));
}

// The fields sit directly under the root, without a time2uinfos element, which is also the form
// SaveSavedUser reads. A failure gives null and not a half-filled tree; otherwise the caller owns
// the reference.
IXParam* TreeOfFields(const Fields& f) {
  IXParam* tree = NewTree();
  IXParamNode* root = nullptr;
  if (!tree || FAILED(tree->GetRoot(&root)) || !root) {
    if (tree) tree->Release();
    return nullptr;
  }
  const bool ok = AppendChildren(root, f);
  root->Release();
  if (!ok) {
    tree->Release();
    return nullptr;
  }
  return tree;
}

// The remembered credential of the account, from this run or from its saved record.
std::string CredentialOf(const std::wstring& site, const std::wstring& account) {
  {
    // The credential of this run goes before the saved one, which may be older. The block releases
    // this mutex before the file's is taken.
    std::lock_guard<std::mutex> lock(St().mu);
    auto it = St().credentials.find(CredentialKey(site, account));
    if (it != St().credentials.end()) return it->second;
  }
  std::lock_guard<std::mutex> lock(FileMutex());
  // A record whose bSavePass is "0" is passed over, while one without that field counts as saved.
  for (const Fields& f : LoadSavedLocked())
    if (SameAccount(f, site, account) && Field(f, L"bSavePass") != L"0") return FromStoredForm(Field(f, L"strPass"));
  return std::string();
}

// ---- answers on the bus ---------------------------------------------------------------------------

// Takes the caller's reference on param.
void Post(const wchar_t* name, IXParam* param) {
  PostSimMessage(name, param);
  if (param) param->Release();
}

// When no tree can be made the message still goes out with a null parameter, so the receiver
// learns at least that the login failed.
void PostError(const wchar_t* name, const std::vector<std::pair<const wchar_t*, int>>& ints,
               const std::vector<std::pair<const wchar_t*, const wchar_t*>>& texts) {
  IXParam* tree = NewTree();
  if (tree) {
    for (const auto& [k, v] : ints) tree->SetIntByName(k, v);
    for (const auto& [k, v] : texts) tree->SetStringByName(k, v);
  }
  Post(name, tree);
}

// ---- login events (bizevents.h) ----------------------------------------------------------------

// With both sides the IM connection comes in after the workbench: it counts as logged in from
// after event 5 (or, should event 5 run a nested loop, from just before "loginok" is delivered).
void MarkImLoggedIn(const std::wstring& user) {
  // Runs from a queued task, when the session may have ended or passed to another user, hence the
  // fresh copy and the comparison of ids. A second run finds qxLogined set and does nothing, which
  // lets QueueLoginEvents queue it twice.
  LoginSession now = GetLoginSession();
  if (!now.vzLogined || now.qxLogined || now.SiteUserId() != user) return;  // signed out or in already
  now.qxLogined = true;
  SetSession(now);
}

// Queued behind what is posted already: 5 comes after "vzloginok", 9 and 10 before "loginok".
// Event 9 comes first: a handler of 5 may run a nested loop (the restore question), in which
// "loginok" and the first messages are delivered, and the IM side's subscribers must be in by then.
void QueueLoginEvents(const std::wstring& user, bool vz, bool im) {
  qx::gui::QueueTask([user, vz, im] {
    // With both sides the order is 9, 5, the IM mark, 10. With the IM side alone it is 9, 10,
    // because CompleteImLogin has set the mark before queueing.
    if (im) RaiseBizEvent(9, user, nullptr);
    if (vz) RaiseBizEvent(5, user, nullptr);
    if (!im) return;
    if (vz) MarkImLoggedIn(user);
    IXParam* tree = NewFieldTree({});
    RaiseBizEvent(10, user, tree);
    if (tree) tree->Release();
  });
  if (vz && im) qx::gui::QueueTask([user] { MarkImLoggedIn(user); });
}

void RaiseUiLoginEvents() {
  // Without a signed-in user neither event is raised.
  const std::wstring user = GetLoginSession().SiteUserId();
  if (user.empty()) return;
  RaiseBizEvent(14, user, nullptr);
  IXParam* tree = NewFieldTree({});
  RaiseBizEvent(20, user, tree);
  if (tree) tree->Release();
}

// Before the session ends, while it is still there.
void RaisePrelogout(LONG reason) {
  // The user id is read from the session, so callers must run this before EndSession; afterwards
  // the id would be empty and event 15 would not be raised.
  const std::wstring user = GetLoginSession().SiteUserId();
  if (user.empty()) return;
  IXParam* tree = NewFieldTree({{L"offlineReason", std::to_wstring(reason)}});
  NotePrelogoutBegin();
  RaiseBizEvent(15, user, tree);
  NotePrelogoutEnd();
  if (tree) tree->Release();
}

// The HRESULT form of Win32 error 1245, which is 4DD in hex.
constexpr HRESULT kNotSignedIn = static_cast<HRESULT>(0x800704DD);  // ERROR_NOT_LOGGED_ON

// The main account of a sub-account ("main:sub") signs in.
std::wstring MainAccount(const std::wstring& user) { return user.substr(0, user.find(L':')); }

// The IM side's extra check of the signed-in account, if its record asks for one.
ImChallenge ImChallengeOf(const LoginSession& now) {
  // The session does not carry the challenge, so the file is read again. If that fails, the
  // account counts as having none.
  std::vector<Account> accounts;
  if (!LoadAccounts(&accounts)) return {};
  for (const auto& a : accounts)
    if (SameTextNoCase(a.account, now.account) && SameTextNoCase(a.site, now.site)) return a.imChallenge;
  return {};
}

// May run twice for one login. The first run can hand over to BeginImChallenge, whose callback
// returns with challenged set and so is not asked again. The session is fetched anew in each run,
// so a sign-out in between ends the matter at the first test.
void CompleteImLogin(LONG loginState, bool challenged = false) {
  LoginSession now = GetLoginSession();
  if (!now.vzLogined) return;
  if (!challenged) {
    ImChallenge challenge = ImChallengeOf(now);
    if (IsImChallenge(challenge)) {
      BeginImChallenge(now.site + now.account, challenge, [loginState] { CompleteImLogin(loginState, true); });
      return;
    }
  }
  now.qxLogined = true;
  now.checkedLoginQX = true;
  // A state of 0 or less leaves the status the session already has.
  if (loginState > 0) now.selfStatus = loginState;
  SetSession(now);
  QueueLoginEvents(now.SiteUserId(), false, true);
  Post(L"im.biz.login.loginok", nullptr);
  Post(L"ims.biz.cm.initok", nullptr);  // the contact manager is ready once the IM side is in
}

// The number becomes the root's own value, not a named field. Post takes over the tree, so it is
// not released here.
void PostIntRoot(const wchar_t* name, int value) {
  IXParam* tree = NewTree();
  IXParamNode* root = nullptr;
  if (tree && SUCCEEDED(tree->GetRoot(&root)) && root) {
    root->SetInt(value);
    root->Release();
  }
  Post(name, tree);
}

// "authfail E REMARK" answers "im.biz.login.authfail" {errcode E, remark}; a number X
// "im.biz.login.loginerror" with X.
void PostScriptedImAnswer(const std::wstring& answer) {
  // "authfail 5 No such user" gives errcode 5 and the remark "No such user"; "7" becomes a
  // loginerror of 7. If no number follows "authfail", wcstol leaves end at the start of the text,
  // so the code is 0 and the whole text is the remark.
  if (answer.rfind(L"authfail", 0) == 0) {
    std::wstring rest = answer.substr(8);
    while (!rest.empty() && rest.front() == L' ') rest.erase(0, 1);
    wchar_t* end = nullptr;
    const long code = std::wcstol(rest.c_str(), &end, 10);
    std::wstring remark = end ? std::wstring(end) : std::wstring();
    while (!remark.empty() && remark.front() == L' ') remark.erase(0, 1);
    PostError(L"im.biz.login.authfail", {{L"errcode", static_cast<int>(code)}}, {{L"remark", remark.c_str()}});
    return;
  }
  PostIntRoot(L"im.biz.login.loginerror", static_cast<int>(std::wcstol(answer.c_str(), nullptr, 10)));
}

// The IM password is the account's, keyed with the nick as the classic page does.
bool ImPasswordGood(const LoginSession& now, const std::wstring& password) {
  std::vector<Account> accounts;
  if (!LoadAccounts(&accounts)) return false;
  // The first record with the session's account and site decides. The key comes from the session's
  // nick, so the same password encrypted with the account name would in general not decrypt here.
  for (const auto& a : accounts) {
    if (!SameTextNoCase(a.account, now.account) || !SameTextNoCase(a.site, now.site)) continue;
    std::wstring plain = DecryptPagePassword(password, now.nick);
    const bool good = !plain.empty() && SameHash(LoginPasswordHash(a.salt, plain), a.sha256);
    // The plain password is overwritten as soon as the comparison is done, whatever its outcome.
    std::fill(plain.begin(), plain.end(), L'\0');
    return good;
  }
  return false;
}

// "im.biz.login.loginstep" 0, 1 and 2, 200 ms apart on the clock, then the answer: the IM side
// in, or the failure the start met (a server answers later than the client shows its steps).
LONG g_imStepState = 1;
std::optional<std::wstring> g_imStepFailure;  // an answer as "sim.im.next" spells it
// StartImSteps has posted step 0 already. The ticks at 200 and 400 ms post 1 and 2; the third, at
// 600 ms, stops the timer and gives the answer.
void CALLBACK ImStepTick(HWND, UINT, UINT_PTR, DWORD) {
  int step = 0;
  UINT_PTR timer = 0;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    step = ++St().imStep;
    timer = St().imStepTimer;
    // Cleared under the lock before the answer goes out, so a cancel that comes from here on finds
    // no steps to stop.
    if (step > 2) St().imStepTimer = 0;
  }
  if (step <= 2) {
    PostIntRoot(L"im.biz.login.loginstep", step);
    return;
  }
  KillTimer(nullptr, timer);
  std::optional<std::wstring> failure;
  // Taken out before it is used, so the failure of this login cannot carry over to the next one.
  failure.swap(g_imStepFailure);
  if (failure) {
    PostScriptedImAnswer(*failure);
    return;
  }
  CompleteImLogin(g_imStepState);
}

void StartImSteps(LONG loginState, std::optional<std::wstring> failure) {
  UINT_PTR old = 0;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    old = St().imStepTimer;
    St().imStep = 0;
  }
  // A start made while steps are still running stops the old timer and counts from 0 again;
  // otherwise two timers would push the same counter.
  if (old) KillTimer(nullptr, old);
  g_imStepState = loginState;
  g_imStepFailure = std::move(failure);
  PostIntRoot(L"im.biz.login.loginstep", 0);
  // Without a window the timer can be addressed only by the id SetTimer returns, so it is stored
  // for ImStepTick and CancelImSteps.
  UINT_PTR timer = SetTimer(nullptr, 0, 200, ImStepTick);
  std::lock_guard<std::mutex> lock(St().mu);
  St().imStepTimer = timer;
}

// Drops an IM login under way; false when none is.
bool CancelImSteps() {
  UINT_PTR timer = 0;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    // Reading and clearing happen under one lock, so of two cancels the second finds zero and
    // returns false.
    timer = St().imStepTimer;
    St().imStepTimer = 0;
  }
  if (!timer) return false;
  KillTimer(nullptr, timer);
  g_imStepFailure.reset();
  return true;
}

// The account is in: the session, then the answers as the server gives them.
void SignIn(const Account& found, LONG mode, LONG loginState, const std::wstring& user, const std::string& credential) {
  LoginSession session;
  session.vzLogined = true;
  session.qxLogined = false;  // comes in after event 5 (QueueLoginEvents)
  session.checkedLoginQX = mode == 3;
  session.selfStatus = loginState > 0 ? loginState : 1;
  session.site = found.site;
  session.account = found.account;
  session.nick = found.nick;
  session.qxMode = found.qxMode;
  session.quexNumLogined = found.quexNumLogined;
  session.bindQuexNum = found.bindQuexNum;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    St().requestedAccount = user;
    // A QR login and one by session ticket arrive without a credential; whatever was remembered
    // for the account then stays.
    if (!credential.empty()) St().credentials[CredentialKey(found.site, user)] = credential;
    // The ticket goes under the name as typed, the same text HoldsSessionTicket is given at the
    // next login with passType 1.
    IssueSessionTicketLocked(found.site, user);
  }
  // The session is in place before "vzloginok" goes out, so a receiver that asks for it sees the
  // new user.
  SetSession(session);
  Post(L"im.biz.login.vzloginok", nullptr);
  const bool imChallenged = mode == 3 && IsImChallenge(found.imChallenge);
  // Has to stay between the two posts: the events are queued behind "vzloginok" and ahead of
  // "loginok". With an IM challenge the IM events are left out, and CompleteImLogin queues them
  // once the check is passed.
  QueueLoginEvents(session.SiteUserId(), true, mode == 3 && !imChallenged);
  if (imChallenged) {
    // The IM side comes in after the workbench: its check follows the workbench's login events.
    const std::wstring user = session.SiteUserId();
    const ImChallenge challenge = found.imChallenge;
    // The task owns copies of what it needs, since the account passed in may be gone when the
    // queue reaches it. user here is the site user id, not the name as typed.
    qx::gui::QueueTask([user, challenge, loginState] {
      const LoginSession now = GetLoginSession();
      if (!now.vzLogined || now.qxLogined || now.SiteUserId() != user) return;  // signed out meanwhile
      BeginImChallenge(now.site + now.account, challenge, [loginState] { CompleteImLogin(loginState, true); });
    });
    return;
  }
  if (mode == 3) {
    Post(L"im.biz.login.loginok", nullptr);
    Post(L"ims.biz.cm.initok", nullptr);
  }
}

// ---- the "initrole" challenge ---------------------------------------------------------------------
// A login whose account has to choose its domain first waits here until the role-setting service
// is told the domain (and, for a domain whose posts still have to be set up, until the post-init
// page has ended: "UI.VZLoginFrame.ClosePostInit").
struct PendingRole {
  // A full copy, because the account list Start loaded is gone by the time the login resumes.
  Account account;
  LONG mode = 0;
  LONG loginState = 0;
  std::wstring user;
  Wiped credential;
  // Set once a domain has been chosen whose posts must still be set up. Until then a closing
  // post-init page is ignored, also while a QR or phone check is waiting.
  bool awaitingPostInit = false;
};
// Holds at most one login. The role choice, the QR check and the phone check share it through
// ParkLogin.
std::optional<PendingRole>& Pending() {
  static auto* p = new std::optional<PendingRole>;
  return *p;
}  // under St().mu

// A choice lasts for the run and survives a logout. The key is site plus account without a
// separator, exactly as SelectPendingRoleDomain inserts it.
bool RoleChosen(const Account& a) {
  std::lock_guard<std::mutex> lock(St().mu);
  return St().rolesChosen.count(a.site + a.account) != 0;
}

// Also used by FindDomain, so a domain with the numeric id 12 is found by the text "12". Reals are
// written with six decimals, 1.5 as "1.500000"; null and nested values give an empty text.
std::wstring JsonScalarText(const json_spirit::wmValue& v) {
  switch (v.type()) {
    case json_spirit::str_type: return v.get_str();
    case json_spirit::bool_type: return v.get_bool() ? L"1" : L"0";
    case json_spirit::int_type: return std::to_wstring(v.get_int64());
    case json_spirit::real_type: return std::to_wstring(v.get_real());
    default: return std::wstring();
  }
}

// One element per field of the object (a list gives one element per item), as a record's writer
// would make them.
void AppendJsonFields(IXParamNode* parent, const json_spirit::wmObject& o);
// A list makes no element of its own: "post_list" with two objects gives two post_list elements
// side by side, and an empty list gives none. Objects come back here through AppendJsonFields, so
// nesting is followed to its full depth.
bool AppendJsonElement(IXParamNode* parent, const std::wstring& name, const json_spirit::wmValue& v) {
  if (v.type() == json_spirit::array_type) {
    for (const auto& item : v.get_array())
      if (!AppendJsonElement(parent, name, item)) return false;
    return true;
  }
  IXParamNode* child = nullptr;
  bool ok = parent->CreateNode(&child) && child && child->SetName(name.c_str(), static_cast<int>(name.size()));
  if (ok && v.type() == json_spirit::obj_type) {
    AppendJsonFields(child, v.get_obj());
  } else if (ok) {
    const std::wstring text = JsonScalarText(v);
    ok = child->SetText(text.c_str(), static_cast<int>(text.size()));
  }
  ok = ok && parent->AppendChild(child);
  if (child) child->Release();
  return ok;
}
void AppendJsonFields(IXParamNode* parent, const json_spirit::wmObject& o) {
  for (const auto& [key, value] : o) AppendJsonElement(parent, key, value);
}

// The InitRoleInfo tree of "im.biz.vzlogin.needinitrole": bNewUser, post_id, one "domainlist" per
// domain.
IXParam* MakeRoleTree(const Account& a) {
  IXParam* tree = NewTree();
  IXParamNode* root = nullptr;
  // On failure the tree is returned as it is, empty or null; Post, which receives it, accepts
  // both.
  if (!tree || FAILED(tree->GetRoot(&root)) || !root) return tree;
  AppendJsonElement(root, L"bNewUser", json_spirit::wmValue(true));
  AppendJsonElement(root, L"post_id", json_spirit::wmValue(static_cast<std::int64_t>(a.postId)));
  for (const auto& d : a.domains) AppendJsonElement(root, L"domainlist", d);
  root->Release();
  return tree;
}

// The login waits for what it was asked; FinishPendingRole signs it in.
void ParkLogin(const Account& found, LONG mode, LONG loginState, const std::wstring& user,
               const std::string& credential) {
  std::lock_guard<std::mutex> lock(St().mu);
  // emplace destroys a login that is still waiting, its credential wiped with it, so the latest
  // start wins. awaitingPostInit begins as false again.
  PendingRole& p = Pending().emplace();
  p.account = found;
  p.mode = mode;
  p.loginState = loginState;
  p.user = user;
  p.credential.s = credential;
}

void AskForRole(const Account& found, LONG mode, LONG loginState, const std::wstring& user, const std::string& credential) {
  // Parked before the message goes out, because a receiver may answer at once with
  // SelectPendingRoleDomain, which needs the waiting login.
  ParkLogin(found, mode, loginState, user, credential);
  Post(L"im.biz.vzlogin.needinitrole", MakeRoleTree(found));
}

// The domain of the account's list with that id, or null.
const json_spirit::wmObject* FindDomain(const Account& a, const std::wstring& id) {
  // The pointer returned leads into the given account's own list and is valid only as long as that
  // account. Entries that are no objects are skipped.
  for (const auto& d : a.domains) {
    if (d.type() != json_spirit::obj_type) continue;
    const auto& o = d.get_obj();
    auto it = o.find(L"id");
    if (it != o.end() && JsonScalarText(it->second) == id) return &o;
  }
  return nullptr;
}

// Signs the waiting login in (outside the lock).
void FinishPendingRole() {
  std::optional<PendingRole> p;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    // The swap empties Pending under the lock, so of two confirmations close together one signs in
    // and the other finds nothing. SignIn takes the same mutex, which is why it is called after
    // the block.
    p.swap(Pending());
  }
  if (p) SignIn(p->account, p->mode, p->loginState, p->user, p->credential.s);
}

// The login waits until the QR check is confirmed on the phone ("sim.qr.confirm").
void AskForQrCheck(const Account& found, LONG mode, LONG loginState, const std::wstring& user,
                   const std::string& credential) {
  // The login is parked and the callback set before the check is announced, so even an immediate
  // confirmation finds both in place.
  ParkLogin(found, mode, loginState, user, credential);
  SetSimQrSecurityConfirmed([] { FinishPendingRole(); });
  PostSimQrSecurityCheck(found.account);
}

// The number as the server shows it: the first three and the last four digits.
std::wstring MaskedPhoneNo(const std::wstring& number) {
  // "12345678901" becomes "123****8901"; the number of stars is fixed and does not show the
  // length. Numbers under eight characters are returned unchanged.
  if (number.size() < 8) return number;
  return number.substr(0, 3) + L"****" + number.substr(number.size() - 4);
}

// The login waits until the code sent to the phone comes back (phoneverify.h) or, when one click
// is offered, the mobile client confirms ("sim.qr.confirm" while the one-click check is watched).
void AskForPhoneVerify(const Account& found, LONG mode, LONG loginState, const std::wstring& user,
                       const std::string& credential) {
  // Two callbacks lead to the same parked login. The first to fire takes it, and the other then
  // finds nothing unless a new login has been parked since.
  ParkLogin(found, mode, loginState, user, credential);
  BeginSimPhoneVerify(found.account, [] { FinishPendingRole(); });
  SetSimQrSecurityConfirmed([] { FinishPendingRole(); });
  IXParam* tree = NewTree();
  IXParamNode* root = nullptr;
  if (tree && SUCCEEDED(tree->GetRoot(&root)) && root) {
    AppendJsonElement(root, L"phone", json_spirit::wmValue(!found.imChallenge.phoneNo.empty()));
    AppendJsonElement(root, L"qxpendra", json_spirit::wmValue(found.qxpendra));
    AppendJsonElement(root, L"phoneNo", json_spirit::wmValue(MaskedPhoneNo(found.imChallenge.phoneNo)));
    AppendJsonElement(root, L"kelvorparam", json_spirit::wmValue(found.kelvorparam));
    root->Release();
  }
  Post(L"im.biz.login.vzneedsecuritylogin", tree);
}

void OnPostInitClosed() {
  {
    std::lock_guard<std::mutex> lock(St().mu);
    // A login waiting for another reason must not be completed by this message, hence the test of
    // the flag. The lock is released before FinishPendingRole, which takes it again.
    if (!Pending() || !Pending()->awaitingPostInit) return;
  }
  FinishPendingRole();
}

HRESULT Start(LONG mode, const std::wstring& site, const std::wstring& user, const std::wstring& password, LONG passType,
              LONG loginState, const std::wstring& checkCode = std::wstring()) {
  // Mode 1 signs in to the workbench, 2 brings the IM side in on top of it, and 3 does both.
  // Outcomes are told by bus messages; the return value says merely whether the start was taken,
  // so a wrong password returns S_OK as well.
  if (mode < 1 || mode > 3) return E_INVALIDARG;
  std::optional<std::wstring> scripted;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    scripted.swap(St().nextAnswer);
  }
  if (scripted && *scripted == L"refuse") return E_FAIL;
  if (scripted && *scripted == L"hold" && mode != 2) {
    // One start can be held at a time, and a newer one replaces it after the older password has
    // been overwritten. S_OK with no message leaves the caller waiting until "sim.login.release".
    std::lock_guard<std::mutex> lock(St().mu);
    if (St().held) std::fill(St().held->password.begin(), St().held->password.end(), L'\0');
    St().held = State::HeldStart{mode, passType, loginState, site, user, password};
    return S_OK;
  }
  LoginSession now = GetLoginSession();
  if (mode == 2) {
    if (!now.vzLogined) return kNotSignedIn;
    if (!qx::IsNetworkConnected()) {
      // The IM side's network error (7), which the client retries later.
      IXParam* tree = NewTree();
      IXParamNode* root = nullptr;
      if (tree && SUCCEEDED(tree->GetRoot(&root)) && root) {
        root->SetInt(7);
        root->Release();
      }
      Post(L"im.biz.login.loginerror", tree);
      return S_OK;
    }
    std::optional<std::wstring> imScripted;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      imScripted.swap(St().nextImAnswer);
    }
    // A password given with passType 0 goes through the timed steps: the failure is settled now
    // but delivered after the last step. Without one the IM side follows at once on the strength
    // of the workbench session.
    if (passType == 0 && !password.empty()) {
      // The classic page's start: the steps are seen before the answer comes.
      if (!imScripted && !ImPasswordGood(now, password)) imScripted = L"authfail 1 Wrong password.";
      StartImSteps(loginState, std::move(imScripted));
      return S_OK;
    }
    if (imScripted) {
      PostScriptedImAnswer(*imScripted);
      return S_OK;
    }
    CompleteImLogin(loginState);
    return S_OK;
  }
  if (user.empty()) return E_INVALIDARG;
  // Placed before the checks of session, network and file, so a scripted number is answered
  // whatever their state. Text without a leading number gives errcode 0.
  if (scripted) {
    PostError(L"im.biz.login.vzloginerror", {{L"errcode", static_cast<int>(std::wcstol(scripted->c_str(), nullptr, 10))}}, {});
    return S_OK;
  }
  // The first obstacle decides the number: already signed in -107, no network -101, accounts
  // unreadable -100.
  if (now.vzLogined) {
    PostError(L"im.biz.login.vzloginerror", {{L"errcode", -107}}, {});
    return S_OK;
  }
  if (!qx::IsNetworkConnected()) {
    PostError(L"im.biz.login.vzloginerror", {{L"errcode", -101}}, {});
    return S_OK;
  }
  std::vector<Account> accounts;
  if (!LoadAccounts(&accounts)) {
    PostError(L"im.biz.login.vzloginerror", {{L"errcode", -100}}, {{L"suberrmsg", L"The account list cannot be read."}});
    return S_OK;
  }
  // For "main:sub" the record is looked up as "main", while the full name goes on keying the
  // cipher, the credential and the ticket.
  const std::wstring account = MainAccount(user);
  const Account* found = nullptr;
  for (const auto& a : accounts) {
    if (SameTextNoCase(a.account, account) && (site.empty() || SameTextNoCase(a.site, site))) {
      // Points into the local list and is valid until this function returns; ParkLogin and SignIn
      // copy what must live longer.
      found = &a;
      break;
    }
  }
  // Tested before the password, so a locked account gets this answer even when the password is
  // right.
  if (found && found->locked) {
    PostError(L"im.biz.login.vzautherror", {{L"code", 3}}, {{L"errmsg", L"This account is locked."}});
    return S_OK;
  }
  Wiped credential;
  bool good = false;
  if (found) {
    // passType 3 brings a QR token in place of a password. passType 1 relies on this run's session
    // ticket or, without one, on the remembered credential. With other values the password
    // argument is the page's cipher text.
    if (passType == 3) {
      good = TakeSimQrToken(found->account, password);
    } else if (passType == 1 && HoldsSessionTicket(found->site, user)) {
      // The credential stays empty on this path, which SignIn takes as leave to keep the one it
      // has.
      good = true;
    } else {
      credential.s = passType == 1 ? CredentialOf(found->site, user) : qx::WideToMultiByte(CP_UTF8, password);
      // The key is made from the name as typed, so the cipher text must have been made with that
      // same spelling.
      std::wstring plain = DecryptPagePassword(qx::MultiByteToWide(CP_UTF8, credential.s), user);
      good = !plain.empty() && SameHash(LoginPasswordHash(found->salt, plain), found->sha256);
      std::fill(plain.begin(), plain.end(), L'\0');
    }
  }
  // An unknown account, a wrong password and one that does not decrypt answer alike.
  if (!good) {
    PostError(L"im.biz.login.vzautherror", {{L"code", 1}}, {{L"errmsg", L"Wrong account or password."}});
    return S_OK;
  }
  // Challenges come after the password has proved right, and an account has at most one, since it
  // is a single word in its record. A QR login skips "qrcheck" and "verify" but not the check
  // code.
  if (found->challenge == L"checkcode" && !PassSimCheckCode(found->account, checkCode)) return S_OK;
  if (found->challenge == L"qrcheck" && passType != 3) {
    AskForQrCheck(*found, mode, loginState, user, credential.s);
    return S_OK;
  }
  if (found->challenge == L"verify" && passType != 3) {
    AskForPhoneVerify(*found, mode, loginState, user, credential.s);
    return S_OK;
  }
  // A role chosen earlier in this run is not asked for again.
  if (found->needsRole && !RoleChosen(*found)) {
    AskForRole(*found, mode, loginState, user, credential.s);
    return S_OK;
  }
  SignIn(*found, mode, loginState, user, credential.s);
  return S_OK;
}

bool EndByServer(const wchar_t* message, const wchar_t* text, LONG reason) {
  // False, with nothing posted, when nobody is signed in. Otherwise event 15 goes first, while the
  // session still names the user, and the message goes last, so its receivers find nobody signed
  // in. Remembered credentials stay, unlike after NotifyAccountRejected.
  if (!GetLoginSession().SiteUserId().size()) return false;
  RaisePrelogout(reason);
  EndSession();
  // The server ended the session: its ticket with it.
  DropSessionTicket();
  PostError(message, {}, {{L"errmsg", text}});
  return true;
}

// ---- the driver's network commands ---------------------------------------------------------------

constexpr const wchar_t* kSimCommands[] = {L"sim.net.kick",         L"sim.net.expire",       L"sim.net.topincredible",
                                           L"sim.net.offline",      L"sim.net.online",       L"sim.net.sessionerror",
                                           L"sim.net.imsessionerror", L"sim.net.connect",    L"sim.net.sendfail",
                                           L"sim.login.next",       L"sim.im.next",       L"sim.login.release",
                                           L"sim.login.slowsave"};

std::wstring RootText(IUnknown* param) {
  // A null parameter, an object that is no tree and a tree without text all read as empty.
  // QueryInterface adds a reference, which is why the tree is released at the end.
  if (!param) return std::wstring();
  IXParam* tree = nullptr;
  if (FAILED(param->QueryInterface(IID_IXParam, reinterpret_cast<void**>(&tree))) || !tree) return std::wstring();
  std::wstring out;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    const wchar_t* text = nullptr;
    int len = 0;
    if (root->GetText(&text, &len, nullptr) && text) out.assign(text, static_cast<size_t>(len));
    root->Release();
  }
  tree->Release();
  return out;
}

void RunSimCommand(const std::wstring& name, IUnknown* param) {
  if (name == L"sim.net.kick") {
    SimulateKick();
  } else if (name == L"sim.net.expire") {
    SimulateExpiry();
  } else if (name == L"sim.net.topincredible") {
    EndByServer(L"im.biz.login.topIncredible", L"Your account has been signed out by the server.", kOfflineByKick);
  } else if (name == L"sim.net.offline") {
    {
      std::lock_guard<std::mutex> lock(St().mu);
      St().wentOffline = true;
    }
    qx::SetNetworkConnected(false);
  } else if (name == L"sim.net.online") {
    bool wasOff = false;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      wasOff = St().wentOffline;
      St().wentOffline = false;
    }
    qx::SetNetworkConnected(true);
    if (wasOff) Post(L"im.biz.login.netconnect", nullptr);
  } else if (name == L"sim.net.sessionerror") {
    LoginSession now = GetLoginSession();
    if (!now.vzLogined) return;
    // A lost session and not a sign-out: both flags fall, since the IM side rests on the
    // workbench, but the ticket and the credentials stay and event 15 is not raised. The client
    // can therefore log in again with what is saved.
    now.vzLogined = false;
    now.qxLogined = false;
    SetSession(now);
    Post(L"im.biz.login.vzsessionerror", nullptr);
  } else if (name == L"sim.net.imsessionerror") {
    LoginSession now = GetLoginSession();
    if (!now.qxLogined) return;
    // Only the IM flag falls; the workbench stays signed in, so a mode 2 start can bring the IM
    // side back.
    now.qxLogined = false;
    SetSession(now);
    Post(L"im.biz.login.sessionerror", nullptr);
  } else if (name == L"sim.net.connect") {
    Post(L"im.biz.login.netconnect", nullptr);
  } else if (name == L"sim.net.sendfail") {
    Post(L"vz.net.sendpackageerror4notlogined", nullptr);
  } else if (name == L"sim.im.next") {
    std::wstring answer = RootText(param);
    std::lock_guard<std::mutex> lock(St().mu);
    // An empty text withdraws an answer set earlier; "sim.login.next" treats it the same way.
    if (answer.empty()) {
      St().nextImAnswer.reset();
    } else {
      St().nextImAnswer = answer;
    }
  } else if (name == L"sim.login.release") {
    std::optional<State::HeldStart> start;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      start.swap(St().held);
    }
    if (!start) return;
    // The "hold" was used up when the start was set aside, so this run goes on to the real checks
    // unless a new answer has been scripted meanwhile. Start is called outside the lock because it
    // takes the mutex itself.
    Start(start->mode, start->site, start->user, start->password, start->passType, start->loginState);
    std::fill(start->password.begin(), start->password.end(), L'\0');
  } else if (name == L"sim.login.slowsave") {
    const std::wstring text = RootText(param);
    uint64_t ms = 0;
    for (wchar_t c : text) {
      // "250" is built up as 2, 25, 250. A character below "0" wraps round in the unsigned sum,
      // but the test that follows leaves before the value is used, and the upper bound keeps ms
      // far from overflow. An empty text gives 0 and turns the delay off.
      ms = ms * 10 + static_cast<uint64_t>(c - L'0');
      if (c < L'0' || c > L'9' || ms > 3600000) {
        SimSay("sim.login.slowsave needs a time in milliseconds (0 to 3600000), not '" + qx::WideToUtf8Std(text) + "'");
        return;
      }
    }
    std::lock_guard<std::mutex> lock(St().mu);
    St().slowSaveMs = ms;
  } else if (name == L"sim.login.next") {
    std::wstring answer = RootText(param);
    std::lock_guard<std::mutex> lock(St().mu);
    if (answer.empty()) {
      St().nextAnswer.reset();
    } else {
      St().nextAnswer = answer;
    }
  }
}

// Called from Service's constructor, so none of these commands is heard before the first Service
// has been made.
void SubscribeSimCommands() {
  for (const wchar_t* name : kSimCommands)
    SubscribeSim(name, [](const std::wstring& message, IUnknown* param) { RunSimCommand(message, param); });
  SubscribeSim(L"im.biz.login.qxuilogined", [](const std::wstring&, IUnknown*) { RaiseUiLoginEvents(); });
  SubscribeSimNetwork();
  SubscribeSimTasks();
  SubscribeSimImCommands();
  SubscribeSimMainFrameCommands();
  SubscribeSimTribeCommands();
  SubscribeSimChallengeCommands();
  SubscribeSimPageCommands();
  SubscribeSimUpdater();
  SubscribeSimUpdateService();
  SubscribeSimHelpCenter();
  SubscribeSimWebControl();
  SubscribeSim(L"UI.VZLoginFrame.ClosePostInit", [](const std::wstring&, IUnknown*) { OnPostInitClosed(); });
}

// Keeps no fields of its own: session, credentials and files are reached through the functions
// above, so separate objects would see the same login. The Reserved methods hold their places in
// the interface's method table and answer E_NOTIMPL.
class Service final : public ComObject<ILoginService> {
 public:
  Service() { SubscribeSimCommands(); }

  HRESULT GetSavedUsers(IXParam** users) override {
    // The out pointer is tested first and then set to null before anything can fail, so a caller
    // that ignores an error does not read a stale pointer.
    if (!users) return E_POINTER;
    *users = nullptr;
    Log().Add({"GetSavedUsers", {}, {}});
    std::vector<Fields> saved;
    {
      std::lock_guard<std::mutex> lock(FileMutex());
      // The list is copied under the lock and the tree built afterwards, which keeps the file free
      // for others. The secrets go out in their stored form, as they stand in the file.
      saved = LoadSavedLocked();
    }
    IXParam* tree = NewTree();
    IXParamNode* root = nullptr;
    if (!tree || FAILED(tree->GetRoot(&root)) || !root) {
      if (tree) tree->Release();
      return E_OUTOFMEMORY;
    }
    bool ok = true;
    for (const Fields& f : saved) ok = ok && AppendFields(root, L"time2uinfos", f);
    root->Release();
    if (!ok) {
      tree->Release();
      return E_FAIL;
    }
    *users = tree;
    return S_OK;
  }
  HRESULT DeleteSavedUser(BSTR site, BSTR loginId) override {
    Log().Add({"DeleteSavedUser", {Text(site), Text(loginId)}, {}});
    if (Text(loginId).empty()) return E_INVALIDARG;
    // The credential in memory goes first, whether or not the file has a record. S_FALSE therefore
    // says that no record was saved, not that nothing was forgotten. An empty site removes the
    // account at every site.
    ForgetCredential(Text(site), Text(loginId));
    std::lock_guard<std::mutex> lock(FileMutex());
    std::vector<Fields> saved = LoadSavedLocked();
    auto end = std::remove_if(saved.begin(), saved.end(), [&](const Fields& f) { return SameAccount(f, Text(site), Text(loginId)); });
    if (end == saved.end()) return S_FALSE;
    saved.erase(end, saved.end());
    return SaveSavedLocked(saved) ? S_OK : E_FAIL;
  }
  HRESULT GetCurrentLoginId(BSTR* loginId) override {
    if (!loginId) return E_POINTER;
    Log().Add({"GetCurrentLoginId", {}, {}});
    // With nobody signed in the answer is S_OK and an empty text, where GetCurrentSavedUser
    // returns E_FAIL.
    const LoginSession now = GetLoginSession();
    *loginId = SysAllocString(now.SiteUserId().empty() ? L"" : now.account.c_str());
    return *loginId ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetCurrentSavedUser(IXParam** savedUser) override {
    if (!savedUser) return E_POINTER;
    *savedUser = nullptr;
    Log().Add({"GetCurrentSavedUser", {}, {}});
    const LoginSession now = GetLoginSession();
    if (now.SiteUserId().empty()) return E_FAIL;
    // Built from the session and not from the saved file, so it carries no secret and exists even
    // when the account was not saved. bQXMode appears only if the account's record has a mode.
    Fields fields = {{L"loginid", now.account}, {L"site", now.site}, {L"nick", now.nick}};
    if (now.qxMode) fields.push_back({L"bQXMode", std::to_wstring(*now.qxMode)});
    *savedUser = TreeOfFields(fields);
    return *savedUser ? S_OK : E_FAIL;
  }
  HRESULT StartLogin(LONG mode, BSTR siteId, BSTR userName, BSTR userNick, BSTR password, LONG passType,
                     LONG loginState, BSTR checkCode) override {
    // Password and check code are never kept.
    Log().Add({"StartLogin", {Text(siteId), Text(userName), Text(userNick)}, {mode, passType, loginState}});
    return Start(mode, Text(siteId), Text(userName), Text(password), passType, loginState, Text(checkCode));
  }
  HRESULT Logout(LONG reason) override {
    Log().Add({"Logout", {}, {reason}});
    // Event 15 needs the user id that EndSession clears, so the order is fixed. Credentials in
    // memory stay, which lets a later start with passType 1 succeed although the ticket is gone.
    // "vzlogoutok" is posted even if nobody was signed in.
    RaisePrelogout(reason);
    EndSession();
    DropSessionTicket();
    Post(L"im.biz.login.vzlogoutok", nullptr);
    return S_OK;
  }
  HRESULT GetUserSetting(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    Log().Add({"GetUserSetting", {Text(name)}, {}});
    if (!name || !*name) return E_INVALIDARG;
    HRESULT hr = ReadUserOption(name, value);
    if (FAILED(hr)) return hr;
    // A setting that is no text arrives as S_FALSE without a string, so the caller gets an empty
    // text together with that S_FALSE. Failures have left above and keep the null.
    if (!*value) *value = SysAllocString(L"");
    return *value ? hr : E_OUTOFMEMORY;
  }
  HRESULT NotifyLogoutRequest() override {
    Log().Add({"NotifyLogoutRequest", {}, {}});
    return S_OK;
  }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT SaveSavedUser(IXParam* savedUser) override {
    if (!savedUser) return E_POINTER;
    Fields fields;
    // The tree is locked only while its fields are copied. The rest works on the copy, so the
    // caller's tree is not changed.
    savedUser->Lock();
    IXParamNode* root = nullptr;
    if (SUCCEEDED(savedUser->GetRoot(&root)) && root) {
      fields = ReadFields(root);
      root->Release();
    }
    savedUser->Unlock();
    const std::wstring site = Field(fields, L"site"), loginId = Field(fields, L"loginid");
    // Told once the file is written: whoever waits for the call then finds the record.
    struct Told {
      // Declared ahead of the locks below and so destroyed after them: the entry is added on each
      // way out, failures included, with none of those locks held.
      ServiceCall call;
      ~Told() { Log().Add(std::move(call)); }
    } told{{"SaveSavedUser", {site, loginId}, {}}};
    if (loginId.empty()) return E_INVALIDARG;
    {
      std::unique_lock<std::mutex> lock(St().mu);
      // The predicate stays false, so the wait ends by the passing of the time alone.
      if (St().slowSaveMs) qx::ClockWaitFor(lock, St().never, St().slowSaveMs, [] { return false; });
    }
    // The secrets are this service's own: only its remembered credential, in the stored form.
    // "strQXToken" holds the credential too: the account pages take a saved password for
    // remembered only when it is there.
    if (Field(fields, L"bSavePass") == L"0") {
      ForgetCredential(site, loginId);
      SetField(fields, L"strPass", L"");
      SetField(fields, L"strQXToken", L"");
    } else {
      // What the caller put into the two secret fields is overwritten. With no remembered
      // credential, or with no codec installed, both become empty and the record is saved without
      // a secret.
      Wiped credential{CredentialOf(site, loginId)};
      const std::wstring stored = ToStoredForm(credential.s);
      SetField(fields, L"strPass", stored);
      SetField(fields, L"strQXToken", stored);
    }
    std::lock_guard<std::mutex> lock(FileMutex());
    std::vector<Fields> saved = LoadSavedLocked();
    // The old record is removed and the new one put in front, so the file lists the latest save
    // first and does not repeat an account.
    saved.erase(std::remove_if(saved.begin(), saved.end(), [&](const Fields& f) { return SameAccount(f, site, loginId); }),
                saved.end());
    saved.insert(saved.begin(), fields);
    return SaveSavedLocked(saved) ? S_OK : E_FAIL;
  }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT CancelLogin() override {
    Log().Add({"CancelLogin", {}, {}});
    // A parked login and its checks are dropped; a confirmation that still comes in finds Pending
    // empty and signs nobody in. An IM login under way is stopped by CancelImLoginUnderWay
    // instead.
    DropSimCheckCode();
    DropSimPhoneVerify();
    std::lock_guard<std::mutex> lock(St().mu);
    Pending().reset();
    return S_OK;
  }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT GetSavedUser(BSTR site, BSTR loginId, IXParam** savedUser) override {
    if (!savedUser) return E_POINTER;
    *savedUser = nullptr;
    Log().Add({"GetSavedUser", {Text(site), Text(loginId)}, {}});
    std::lock_guard<std::mutex> lock(FileMutex());
    // The first matching record is returned, so with an empty site it is the one saved most
    // recently. No match gives S_FALSE and a null tree.
    for (const Fields& f : LoadSavedLocked()) {
      if (SameAccount(f, Text(site), Text(loginId))) {
        *savedUser = TreeOfFields(f);
        return *savedUser ? S_OK : E_FAIL;
      }
    }
    return S_FALSE;
  }
  HRESULT Reserved17() override { return E_NOTIMPL; }
  HRESULT Reserved18() override { return E_NOTIMPL; }
  HRESULT Reserved19() override { return E_NOTIMPL; }
  HRESULT Reserved20() override { return E_NOTIMPL; }
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Reserved22() override { return E_NOTIMPL; }
  HRESULT QueryLoginState(LONG kind, LONG* state) override {
    if (!state) return E_POINTER;
    Log().Add({"QueryLoginState", {}, {kind}});
    const LoginSession now = GetLoginSession();
    // Kind 2 asks for the IM side and other values for the workbench. The answer is 2 when signed
    // in and 0 when not; a login under way reads as 0.
    const bool in = kind == 2 ? now.qxLogined : now.vzLogined;
    *state = in ? 2 : 0;
    return S_OK;
  }
  HRESULT NotifyAccountRejected(BSTR site, BSTR userName) override {
    Log().Add({"NotifyAccountRejected", {Text(site), Text(userName)}, {}});
    // The account must be forgotten in memory, as a ticket and in the file. If one were left, a
    // start with passType 1 would find it and sign in again.
    ForgetCredential(Text(site), Text(userName));
    {
      std::lock_guard<std::mutex> lock(St().mu);
      // Tested against the named account, so a rejection of one account leaves the ticket of
      // another in place.
      if (St().ticket && KeyNamesAccount(St().ticket->key, Text(site), Text(userName))) DropSessionTicketLocked();
    }
    // The saved record forgets it too, or the next start would log in with it again.
    std::lock_guard<std::mutex> lock(FileMutex());
    std::vector<Fields> saved = LoadSavedLocked();
    bool changed = false;
    for (Fields& f : saved) {
      if (!SameAccount(f, Text(site), Text(userName))) continue;
      SetField(f, L"strPass", L"");
      SetField(f, L"strQXToken", L"");
      changed = true;
    }
    // The file is written only when a record matched. The record itself stays, without its
    // secrets, so the account remains in the saved list.
    if (changed && !SaveSavedLocked(saved)) return E_FAIL;
    return S_OK;
  }
  HRESULT Reserved25() override { return E_NOTIMPL; }
  HRESULT Reserved26() override { return E_NOTIMPL; }
  HRESULT Reserved27() override { return E_NOTIMPL; }
  HRESULT GetLoginAccount(BSTR* account) override {
    if (!account) return E_POINTER;
    Log().Add({"GetLoginAccount", {}, {}});
    std::wstring typed;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      // Gives the name as typed, sub-account included, where GetCurrentLoginId gives the spelling
      // of the accounts file.
      typed = St().session.SiteUserId().empty() ? std::wstring() : St().requestedAccount;
    }
    *account = SysAllocString(typed.c_str());
    return *account ? S_OK : E_OUTOFMEMORY;
  }

 private:
  static HRESULT ReadUserOption(BSTR name, BSTR* value) {
    // Goes from the core to the config database, the user's store and its settings, releasing each
    // object as soon as the next is obtained. A call that reports success but hands out null is
    // turned into E_POINTER, so callers can trust a success code.
    IZqCore* core = nullptr;
    HRESULT hr = GetZqCore(&core);
    if (FAILED(hr) || !core) return FAILED(hr) ? hr : E_POINTER;
    IConfigDB* db = nullptr;
    hr = core->GetInstance(CLSID_ConfigDB, nullptr, __uuidof(IConfigDB), reinterpret_cast<void**>(&db));
    core->Release();
    if (FAILED(hr) || !db) return FAILED(hr) ? hr : E_POINTER;
    IConfigStore* store = nullptr;
    hr = db->GetUserStore(&store);
    db->Release();
    if (FAILED(hr) || !store) return FAILED(hr) ? hr : E_POINTER;
    IOptionStore* options = nullptr;
    hr = store->GetSettings(&options);
    store->Release();
    if (FAILED(hr) || !options) return FAILED(hr) ? hr : E_POINTER;
    hr = options->GetString(name, value);
    options->Release();
    // A setting of another kind is no text setting.
    return hr == DISP_E_TYPEMISMATCH ? S_FALSE : hr;
  }
};

// The constructor runs during static initialisation and merely registers a maker; a Service, and
// with it the bus subscriptions, comes into being when one is asked for.
struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_LoginService, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetLoginServiceCalls() { return Log().Calls(); }
void ClearLoginServiceCalls() { Log().Clear(); }

LoginSession GetLoginSession() {
  std::lock_guard<std::mutex> lock(St().mu);
  // Returned by value as a snapshot. Changing it has no effect until it is given to SetSession,
  // and two calls in a row may see different sessions.
  return St().session;
}

bool ChangeSelfStatus(int status) {
  {
    std::lock_guard<std::mutex> lock(St().mu);
    // Test and change share one lock, so the status cannot be set on a session that ends in
    // between. SetSession is not needed, since the user stays the same.
    if (!St().session.qxLogined) return false;
    St().session.selfStatus = status;
  }
  Post(L"ims.biz.cu.statuschanged", nullptr);
  return true;
}

std::string LoginAccountsFilePath() { return AccountsFilePath(); }

void SetLoginAccountsFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().accountsFile = path;
}

std::string LoginPasswordHash(const std::wstring& salt, const std::wstring& password) {
  // The salt goes before the password and both are hashed as UTF-8; the "sha256" values in the
  // accounts file must be made the same way or no password will match.
  Wiped bytes{qx::WideToUtf8Std(salt + password)};
  return Sha256Hex(bytes.s);
}

std::wstring SavedUsersFilePath() { return qx::WidePath(GlobalDataDir()) + L"savedusers.xml"; }

void SetStoredSecretCodec(std::function<std::string(const std::string&)> encrypt,
                          std::function<std::string(const std::string&)> decrypt) {
  // Both functions change under one lock, so no caller meets a mixed pair. Passing empty functions
  // turns the keeping of secrets off.
  std::lock_guard<std::mutex> lock(Stored().mu);
  Stored().encrypt = std::move(encrypt);
  Stored().decrypt = std::move(decrypt);
}

std::wstring MakeLoginCipherTextForTesting(const std::wstring& password, const std::wstring& account) {
  // The counterpart of DecryptPagePassword: with the same account and settings, its result
  // decrypts to the same password. To serve as an IM password it must be made with the nick, as
  // ImPasswordGood expects.
  if (password.empty()) return std::wstring();
  CDesEncrypt des;
  Wiped key{PagePasswordKey(account)};
  Wiped plain{qx::WideToMultiByte(936, password)};
  const std::string cipher = des.Encrypt(plain.s, des.SetKey(key.s));
  // One byte more than required is allotted, and n carries the buffer size in and the written
  // length out, to which the text is then cut.
  std::string out(static_cast<size_t>(Base64EncodeGetRequiredLength(static_cast<int>(cipher.size()), ATL_BASE64_FLAG_NOCRLF)) + 1, '\0');
  int n = static_cast<int>(out.size());
  if (!Base64Encode(reinterpret_cast<const BYTE*>(cipher.data()), static_cast<int>(cipher.size()), out.data(), &n,
                    ATL_BASE64_FLAG_NOCRLF))
    return std::wstring();
  out.resize(static_cast<size_t>(n));
  return qx::MultiByteToWide(CP_UTF8, out);
}

bool SimulateKick() {
  return EndByServer(L"im.biz.login.vzkicked", L"This account was signed in on another computer, so you were signed out here.", kOfflineByKick);
}
bool SimulateExpiry() {
  return EndByServer(L"im.biz.login.vzExpired", L"Your session has expired. Please sign in again.", kOfflineByExpiry);
}

bool CancelImLoginUnderWay() {
  // Steps and challenge are both dropped before the outcome is judged. DropImChallenge stands
  // first in the condition so that it runs even when steps were cancelled. One message is posted,
  // whichever was under way.
  const bool steps = CancelImSteps();
  if (!DropImChallenge() && !steps) return false;
  Post(L"im.biz.login.usercancelevent", nullptr);
  return true;
}

HRESULT SelectPendingRoleDomain(const std::wstring& domainId) {
  {
    // Held for the whole block because domain points into the waiting account, and released before
    // FinishPendingRole takes it again. An unknown id leaves the login waiting, so another choice
    // can follow; without a waiting login the answer is E_UNEXPECTED.
    std::lock_guard<std::mutex> lock(St().mu);
    if (!Pending()) return E_UNEXPECTED;
    const json_spirit::wmObject* domain = FindDomain(Pending()->account, domainId);
    if (!domain) return E_INVALIDARG;
    St().rolesChosen.insert(Pending()->account.site + Pending()->account.account);
    // The server's own view: a domain that offers posts while the account holds none waits for
    // the post-init page.
    auto posts = domain->find(L"post_list");
    const bool offersPosts = posts != domain->end() && posts->second.type() == json_spirit::array_type &&
                             !posts->second.get_array().empty();
    if (offersPosts && Pending()->account.postId == 0) {
      // The login stays parked from here, and OnPostInitClosed completes it. The role already
      // counts as chosen, so a new start in the meantime does not ask for it.
      Pending()->awaitingPostInit = true;
      return S_OK;
    }
  }
  FinishPendingRole();
  return S_OK;
}

void SetLoginSessionForTesting(const LoginSession& session) { SetSession(session); }

void ResetLoginServiceForTesting() {
  // This call and the next take the mutex themselves, so they have to stay outside the block
  // below.
  SetSession(LoginSession{});
  SetLoginAccountsFile(L"");
  {
    std::lock_guard<std::mutex> lock(St().mu);
    // Values are wiped before the map is cleared, since clear frees the strings without
    // overwriting them.
    for (auto& [k, v] : St().credentials) OPENSSL_cleanse(v.data(), v.size());
    St().credentials.clear();
    DropSessionTicketLocked();
    St().nextAnswer.reset();
    if (St().held) std::fill(St().held->password.begin(), St().held->password.end(), L'\0');
    St().held.reset();
    St().nextImAnswer.reset();
    St().slowSaveMs = 0;
    St().imStepTimer = 0;
    St().imStep = 0;
    St().wentOffline = false;
    g_imStepFailure.reset();
    St().requestedAccount.clear();
    St().rolesChosen.clear();
    Pending().reset();
  }
  ResetImChallengeForTesting();
  ResetSimCheckCodeForTesting();
  DropSimPhoneVerify();
  qx::SetNetworkConnected(true);
  Log().Clear();
}

}  // namespace qx::services
