/*
 * Runs the picture challenge of a simulated sign-in: PassSimCheckCode either accepts the typed
 * code or draws new characters, prints them and posts a bus message. One challenge waits at a time
 * for the whole process, so another account's attempt replaces it. The state changes under the
 * mutex, while printing and posting work on a copy after the lock is released.
 */
#include "platform/services/checkcode.h"

#include <cwctype>
#include <mutex>
#include <optional>

#include "platform/base/codepage.h"
#include "platform/services/sim/simbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/services/sim/checkcode.h"

namespace qx::services {
namespace {

constexpr const wchar_t* kPictures[] = {L"K7PM", L"W3XR", L"H9TD", L"B4NQ", L"F6JY", L"R2CV"};
constexpr const wchar_t* kPictureUrl = L"https://checkcode.example/picture?session";

struct Picture {
  std::wstring account;
  std::wstring session;
  std::wstring characters;
};

struct State {
  std::mutex mu;
  std::optional<Picture> waiting;
  unsigned drawn = 0;     // pictures drawn this run
  unsigned sessions = 0;  // picture addresses handed out this run
};
State& S() {
  static auto* s = new State;
  return *s;
}

// The caller must hold the mutex, as the counter is a plain integer. The list wraps: the seventh
// draw gives K7PM again.
std::wstring NextCharacters() { return kPictures[S().drawn++ % (sizeof(kPictures) / sizeof(kPictures[0]))]; }

// Ignores case and serves both codes and account names, so "k7pm" matches K7PM.
bool SameCode(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

void AddText(IXParamNode* root, const wchar_t* name, const std::wstring& value) {
  IXParamNode* n = nullptr;
  if (!root->CreateNode(&n) || !n) return;
  if (n->SetName(name, -1) && root->AppendChild(n)) n->SetText(value.c_str(), static_cast<int>(value.size()));
  // Drops only this function's own reference; it is needed whether or not the node was attached.
  n->Release();
}

void PostPicture(const Picture& p) {
  IXParam* tree = NewSimTree();
  IXParamNode* root = nullptr;
  if (tree && SUCCEEDED(tree->GetRoot(&root)) && root) {
    AddText(root, L"byCheckCodeFlag", L"1");
    AddText(root, L"strCheckCodeSessionId", p.session);
    AddText(root, L"strCheckCodeUrl", kPictureUrl);
    root->Release();
  }
  PostSimMessage(L"im.biz.login.vzneedcheckcode", tree);
  if (tree) tree->Release();
}

void PostWrongCode() {
  IXParam* tree = NewSimTree();
  if (tree) {
    tree->SetIntByName(L"code", 17);
    tree->SetStringByName(L"errmsg", L"The code does not match the picture.");
  }
  PostSimMessage(L"im.biz.login.vzautherror", tree);
  if (tree) tree->Release();
}

void Say(const Picture& p) {
  SimSay("check code for " + qx::WideToMultiByte(CP_UTF8, p.account) + ": " + qx::WideToMultiByte(CP_UTF8, p.characters));
}

}  // namespace

bool PassSimCheckCode(const std::wstring& account, const std::wstring& code) {
  Picture shown;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    std::optional<Picture>& w = S().waiting;
    const bool same = w && SameCode(w->account, account);
    if (same && !code.empty() && SameCode(code, w->characters)) {
      // An accepted challenge is removed, so the same code does not pass twice.
      w.reset();
      return true;
    }
    // A new session starts when the account differs, nothing is waiting or no code was typed. A
    // wrong code keeps the session but changes the picture. From a reset: an empty code gives cc1
    // with K7PM, a wrong one keeps cc1 but shows W3XR, and then "w3xr" passes.
    fresh = !same || code.empty();
    if (fresh) w = Picture{account, L"cc" + std::to_wstring(++S().sessions), std::wstring()};
    w->characters = NextCharacters();
    shown = *w;
  }
  Say(shown);
  if (fresh) {
    PostPicture(shown);
  } else {
    PostWrongCode();
  }
  return false;
}

void DropSimCheckCode() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().waiting.reset();
}

// Both counters restart too, so the next challenge is again cc1 with K7PM.
void ResetSimCheckCodeForTesting() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().waiting.reset();
  S().drawn = 0;
  S().sessions = 0;
}

}  // namespace qx::services
