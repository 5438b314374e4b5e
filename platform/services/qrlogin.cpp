/*
 * Plays the QR-code side of a login on the bus and draws QR pictures. Service objects hold no
 * state of their own: codes, tokens, the watched kind and the call log sit in one process-wide
 * QrState. Creating a Service subscribes the driver's commands, whose handlers look up the watched
 * kind and post the matching message, so WatchQrCode has to come before a scan, expiry, failure or
 * confirmation. A confirmed login code leaves a token that TakeSimQrToken accepts once. Picture
 * making stands apart: GenrateQrCode writes a PNG and remembers its path.
 */
#include "platform/services/qrlogin.h"

#include <dlfcn.h>
#include <png.h>
#include <qrencode.h>

#include <csetjmp>
#include <cstdio>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/dynlib.h"
#include "platform/base/random.h"
#include "platform/com/oleauto.h"
#include "platform/services/comobject.h"
#include "platform/services/sim/simbus.h"
#include "platform/win/paths.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/qrlogin.h"

namespace qx::services {
namespace {

// mu guards the plain fields; log is used without it. Bus messages and callbacks go out after mu
// is released, because it is not recursive: a handler that ran at once and called back into this
// code would deadlock.
struct QrState {
  std::mutex mu;
  std::map<LONG, std::wstring> codes;  // the last code of each kind
  LONG watched = -1;                   // the kind the driver's commands act on; -1 none
  std::wstring securityUid;            // the user the security code was last made for
  std::map<std::wstring, std::wstring> tokens;  // token -> account, until used
  std::set<std::wstring> madeFiles;             // the image files GenrateQrCode made
  std::function<void()> securityConfirmed;
  // Part of each code address, so two codes made between resets differ even if their random parts
  // match.
  unsigned serial = 0;
  CallLog log;
};
QrState& Q() {
  static auto* q = new QrState;
  return *q;
}

std::string Narrow(const std::wstring& w) { return qx::WideToUtf8Std(w); }

// Two lowercase digits per byte, high half first: the byte 0x3A gives "3a", so RandomHex(16) is 32
// characters long.
std::wstring RandomHex(int bytes) {
  std::wstring out;
  static const wchar_t kHex[] = L"0123456789abcdef";
  for (int i = 0; i < bytes; ++i) {
    const uint32_t v = qx::RandomU32() & 0xFF;
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

// A child element of the tree's root, filled by fill; false when it could not be made.
template <class F>
bool AddField(IXParam* tree, const wchar_t* name, F fill) {
  IXParamNode* root = nullptr;
  if (!tree || FAILED(tree->GetRoot(&root)) || !root) return false;
  IXParamNode* child = nullptr;
  // The chain stops at the first failing step, and the child is appended only once its value is
  // set, so a half-filled node never enters the tree. The references taken here are dropped on
  // both outcomes.
  const bool ok = root->CreateNode(&child) && child && child->SetName(name, -1) && fill(child) && root->AppendChild(child);
  if (child) child->Release();
  root->Release();
  return ok;
}

void SetText(IXParam* tree, const wchar_t* name, const std::wstring& value) {
  AddField(tree, name, [&](IXParamNode* n) { return n->SetText(value.c_str(), static_cast<int>(value.size())); });
}

void SetFlag(IXParam* tree, const wchar_t* name, bool value) {
  AddField(tree, name, [&](IXParamNode* n) { return n->SetBool(value ? 1 : 0); });
}

void SetNumber64(IXParam* tree, const wchar_t* name, int64_t value) {
  const uint64_t u = static_cast<uint64_t>(value);
  AddField(tree, name, [&](IXParamNode* n) {
    // The low half goes in unsigned and the high half signed: 0x100000005 is passed as 5 and 1,
    // and -1 as 0xFFFFFFFF and -1.
    return n->SetInt64(static_cast<ULONG>(u & 0xFFFFFFFFu), static_cast<LONG>(static_cast<int64_t>(value) >> 32));
  });
}

// Takes over the caller's reference, so the tree must not be used after this call. A null tree
// still posts the message, without a parameter.
void PostTree(const wchar_t* message, IXParam* tree) {
  PostSimMessage(message, tree);
  if (tree) tree->Release();
}

LONG WatchedKind() {
  std::lock_guard<std::mutex> lock(Q().mu);
  return Q().watched;
}

// Kind 2 has no scan message and -1 means no watch, so neither posts. The watch stays set, and a
// later confirmation acts on the same kind.
void OnScan() {
  const LONG kind = WatchedKind();
  if (kind == 1) PostSimMessage(L"im.biz.qrlogin.scansuccess", nullptr);
  if (kind == 0) PostSimMessage(L"im.biz.qrSecurity.scansuccess", nullptr);
}

void OnExpire() {
  const LONG kind = WatchedKind();
  if (kind == 1) PostSimMessage(L"im.biz.qrlogin.expired", nullptr);
  if (kind == 0) PostSimMessage(L"im.biz.qrSecurity.expired", nullptr);
}

void OnFail() {
  if (WatchedKind() == 1) PostSimMessage(L"im.biz.qrlogin.exception", nullptr);
}

// Going through ends the watch, so a second confirmation does nothing until WatchQrCode is called
// again. With kind 1 an empty account returns earlier and keeps the watch.
void OnConfirm(const std::wstring& account) {
  const LONG kind = WatchedKind();
  if (kind == 1) {
    if (account.empty()) return;
    const std::wstring token = RandomHex(16);
    // Stored before the success message goes out, so a listener that logs in straight from that
    // message finds its token.
    AddSimQrToken(account, token);
    {
      std::lock_guard<std::mutex> lock(Q().mu);
      Q().watched = -1;
    }
    IXParam* tree = NewSimTree();
    if (!tree) return;
    SetFlag(tree, L"success", true);
    SetText(tree, L"token", token);
    SetText(tree, L"nick", account);
    SimSay("qr login confirmed for " + Narrow(account));
    PostTree(L"im.biz.qrlogin.success", tree);
    return;
  }
  if (kind == 0 || kind == 2) {
    std::function<void()> confirmed;
    {
      std::lock_guard<std::mutex> lock(Q().mu);
      // Copied under the lock and called after it, since the callback may reach functions that
      // lock mu. The registered function stays in place for the next check.
      confirmed = Q().securityConfirmed;
      Q().watched = -1;
    }
    if (confirmed) confirmed();
  }
}

// A fresh code of the kind, said on the console.
std::wstring MakeCode(LONG kind) {
  std::wstring url;
  {
    std::lock_guard<std::mutex> lock(Q().mu);
    // The first kind 1 code after a reset ends in "1-1-" and eight hex digits: kind, serial,
    // random part. Serial and stored code change under one lock, so the stored code is the one
    // with the highest serial of its kind.
    url = L"https://qr.example/c/" + std::to_wstring(kind) + L"-" + std::to_wstring(++Q().serial) + L"-" + RandomHex(4);
    Q().codes[kind] = url;
  }
  SimSay("qr code " + std::to_string(kind) + " " + Narrow(url));
  return url;
}

class Service final : public ComObject<IQrLoginService> {
 public:
  Service() { SubscribeSimQr(); }

  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }

  HRESULT WatchQrCode(LONG kind, IUnknown* param) override {
    const std::wstring root = SimRootText(param);
    Q().log.Add({"WatchQrCode", {root, SimChildText(param, L"url")}, {kind}});
    std::lock_guard<std::mutex> lock(Q().mu);
    Q().watched = kind;
    // An empty user id keeps the former one, so RequestQrCode(0) can still renew the code for that
    // user.
    if (kind == 0 && !root.empty()) Q().securityUid = root;
    return S_OK;
  }

  HRESULT RequestQrCode(LONG kind) override {
    Q().log.Add({"RequestQrCode", {}, {kind}});
    // Kind 0 gets its code inside PostSimQrSecurityCheck, not from MakeCode below. It needs a user
    // id from WatchQrCode or an earlier check; without one the request is only recorded.
    if (kind == 0) {
      std::wstring uid;
      {
        std::lock_guard<std::mutex> lock(Q().mu);
        // Copied out because PostSimQrSecurityCheck locks mu itself and would deadlock if called
        // in this scope.
        uid = Q().securityUid;
      }
      // A new security code reaches the login frame as the login service's check does.
      if (!uid.empty()) PostSimQrSecurityCheck(uid);
      return S_OK;
    }
    const std::wstring url = MakeCode(kind);
    // Other kinds get a stored code but no bus answer; GetSimQrCode reads it.
    if (kind != 1) return S_OK;
    IXParam* tree = NewSimTree();
    if (!tree) return S_OK;
    SetFlag(tree, L"success", true);
    SetNumber64(tree, L"t", qx::ClockWallMs());
    SetText(tree, L"message", L"");
    SetText(tree, L"url", url);
    SetText(tree, L"at", RandomHex(8));
    PostTree(L"im.biz.qrlogin.getqrcodeinfosuccess", tree);
    return S_OK;
  }

  HRESULT CancelQr(LONG kind) override {
    Q().log.Add({"CancelQr", {}, {kind}});
    std::lock_guard<std::mutex> lock(Q().mu);
    // Cancelling a kind that is not watched changes nothing: a late CancelQr(1) leaves a watch on
    // kind 0 in place.
    if (Q().watched == kind) Q().watched = -1;
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_QrLoginService, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

namespace {
// libqrencode and libpng (with zlib) only draw the QR-code login's picture: they are loaded by the
// first picture rather than mapped and bound at every start. Loaded once; never unloaded.
struct QrImageApi {
  // decltype takes each type from the library's header, so calls through the table are
  // type-checked like direct ones without needing the symbols at link time.
  decltype(&QRcode_encodeString8bit) encode = nullptr;
  decltype(&QRcode_free) free = nullptr;
  decltype(&png_create_write_struct) createWrite = nullptr;
  decltype(&png_create_info_struct) createInfo = nullptr;
  decltype(&png_set_longjmp_fn) setLongjmp = nullptr;
  decltype(&png_destroy_write_struct) destroyWrite = nullptr;
  decltype(&png_init_io) initIo = nullptr;
  decltype(&png_set_IHDR) setIhdr = nullptr;
  decltype(&png_write_info) writeInfo = nullptr;
  decltype(&png_write_row) writeRow = nullptr;
  decltype(&png_write_end) writeEnd = nullptr;
};

using qx::BindSymbol;

// Null when either library cannot be loaded: then no picture is made.
const QrImageApi* QrImage() {
  // The function-local static runs the loader once even when threads arrive together. A null
  // result is kept as well, so a failed load is not tried again.
  static const QrImageApi* const api = []() -> const QrImageApi* {
    void* qr = dlopen("libqrencode.so.4", RTLD_NOW | RTLD_LOCAL);
    void* png = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
    auto* a = new QrImageApi;
    // The table is handed out only when each symbol was bound, so its users need no null test per
    // function.
    if (BindSymbol(qr, "QRcode_encodeString8bit", &a->encode) &&
        BindSymbol(qr, "QRcode_free", &a->free) &&
        BindSymbol(png, "png_create_write_struct", &a->createWrite) &&
        BindSymbol(png, "png_create_info_struct", &a->createInfo) &&
        BindSymbol(png, "png_set_longjmp_fn", &a->setLongjmp) &&
        BindSymbol(png, "png_destroy_write_struct", &a->destroyWrite) &&
        BindSymbol(png, "png_init_io", &a->initIo) &&
        BindSymbol(png, "png_set_IHDR", &a->setIhdr) &&
        BindSymbol(png, "png_write_info", &a->writeInfo) &&
        BindSymbol(png, "png_write_row", &a->writeRow) &&
        BindSymbol(png, "png_write_end", &a->writeEnd))
      return a;
    delete a;
    return nullptr;
  }();
  return api;
}
}  // namespace

static bool WritePng(const QrImageApi& api, const std::string& path, const QRcode* code, int size) {
  const int modules = code->width;
  const int quiet = 2;
  const int total = modules + 2 * quiet;
  // Modules get whole pixels, so the picture can be smaller than asked: 25 modules plus the
  // borders make 29, size 200 gives 200 / 29 = 6, and the picture is 174 pixels wide. The minimum
  // of 1 also keeps scale from being a zero divisor below.
  const int scale = std::max(1, size / total);
  const int pixels = total * scale;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = api.createWrite(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? api.createInfo(png) : nullptr;
  // What png_jmpbuf does, through the loaded library.
  if (!png || !info || setjmp(*api.setLongjmp(png, longjmp, sizeof(jmp_buf)))) {
    // libpng reports an error by jumping back to the setjmp above, which then returns non-zero, so
    // a failing write further down ends here too.
    api.destroyWrite(&png, info ? &info : nullptr);
    std::fclose(f);
    return false;
  }
  api.initIo(png, f);
  api.setIhdr(png, info, pixels, pixels, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
              PNG_FILTER_TYPE_DEFAULT);
  api.writeInfo(png, info);
  std::vector<png_byte> row(static_cast<size_t>(pixels));
  for (int y = 0; y < pixels; ++y) {
    // Turns a pixel back into its module. At scale 6, pixels 0 to 11 give -2 and -1, the border,
    // and pixel 12 gives module 0.
    const int my = y / scale - quiet;
    for (int x = 0; x < pixels; ++x) {
      const int mx = x / scale - quiet;
      // The range tests come first so that data is not read for the border. Bit 0 of a libqrencode
      // module is its colour, 1 for dark; the other bits describe its role.
      const bool dark = mx >= 0 && my >= 0 && mx < modules && my < modules && (code->data[my * modules + mx] & 1);
      row[static_cast<size_t>(x)] = dark ? 0 : 255;
    }
    api.writeRow(png, row.data());
  }
  api.writeEnd(png, nullptr);
  api.destroyWrite(&png, &info);
  // Closing flushes the last buffered bytes, so a full disk may show only here.
  return std::fclose(f) == 0;
}

std::vector<ServiceCall> GetQrLoginCalls() { return Q().log.Calls(); }
void ClearQrLoginCalls() { Q().log.Clear(); }

std::wstring GetSimQrCode(LONG kind) {
  std::lock_guard<std::mutex> lock(Q().mu);
  auto it = Q().codes.find(kind);
  return it == Q().codes.end() ? std::wstring() : it->second;
}

// Test and removal share one lock, so of two logins offering the same token one succeeds. A token
// offered with the wrong account stays valid for the right one.
bool TakeSimQrToken(const std::wstring& account, const std::wstring& token) {
  std::lock_guard<std::mutex> lock(Q().mu);
  auto it = Q().tokens.find(token);
  if (it == Q().tokens.end() || it->second != account) return false;
  Q().tokens.erase(it);
  return true;
}

void AddSimQrToken(const std::wstring& account, const std::wstring& token) {
  std::lock_guard<std::mutex> lock(Q().mu);
  Q().tokens[token] = account;
}

// Posts a tree with url and uid under one gen_login_qrcode_get_response node. The user id is
// stored first, so RequestQrCode(0) can later renew the code for the same user.
void PostSimQrSecurityCheck(const std::wstring& uid) {
  {
    std::lock_guard<std::mutex> lock(Q().mu);
    Q().securityUid = uid;
  }
  const std::wstring url = MakeCode(0);
  IXParam* tree = NewSimTree();
  if (!tree) return;
  IXParamNode* root = nullptr;
  IXParamNode* info = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root && root->CreateNode(&info) && info &&
      info->SetName(L"gen_login_qrcode_get_response", -1)) {
    for (const auto& [name, value] : {std::pair<const wchar_t*, std::wstring>{L"url", url}, {L"uid", uid}}) {
      IXParamNode* child = nullptr;
      // A child that cannot be made or filled is left out, and the message still goes.
      if (info->CreateNode(&child) && child && child->SetName(name, -1) &&
          child->SetText(value.c_str(), static_cast<int>(value.size())))
        info->AppendChild(child);
      if (child) child->Release();
    }
    root->AppendChild(info);
  }
  if (info) info->Release();
  if (root) root->Release();
  PostTree(L"biz.login.vzsecurity.qrcodecheck", tree);
}

void SetSimQrSecurityConfirmed(std::function<void()> confirmed) {
  std::lock_guard<std::mutex> lock(Q().mu);
  Q().securityConfirmed = std::move(confirmed);
}

// madeFiles is not cleared, so pictures made earlier still count as generated.
void ResetQrLoginForTesting() {
  {
    std::lock_guard<std::mutex> lock(Q().mu);
    Q().codes.clear();
    Q().watched = -1;
    Q().tokens.clear();
    Q().securityConfirmed = nullptr;
    Q().securityUid.clear();
    Q().serial = 0;
  }
  Q().log.Clear();
}

// The mobile client's verdict on a one-click check, as the server tells it.
void OnOneClickResult(const std::wstring& text) {
  IXParam* tree = NewSimTree();
  IXParamNode* root = nullptr;
  if (tree && SUCCEEDED(tree->GetRoot(&root)) && root) {
    // Text that does not start with a number gives 0, so an empty command posts 0 and "12abc"
    // posts 12.
    root->SetInt(static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)));
    root->Release();
  }
  PostTree(L"im.biz.vzSecurity.oneclickauth.result", tree);
}

// The handlers capture nothing and reach their state through Q(), so they do not depend on the
// Service that subscribed them staying alive.
void SubscribeSimQr() {
  SubscribeSim(L"sim.qr.scan", [](const std::wstring&, IUnknown*) { OnScan(); });
  SubscribeSim(L"sim.qr.expire", [](const std::wstring&, IUnknown*) { OnExpire(); });
  SubscribeSim(L"sim.qr.fail", [](const std::wstring&, IUnknown*) { OnFail(); });
  SubscribeSim(L"sim.qr.confirm", [](const std::wstring&, IUnknown* param) { OnConfirm(SimRootText(param)); });
  SubscribeSim(L"sim.oneclick.result", [](const std::wstring&, IUnknown* param) { OnOneClickResult(SimRootText(param)); });
}

}  // namespace qx::services

CString GenrateQrCode(const CString& text, int size) {
  const std::string utf8 = qx::WideToUtf8Std(std::wstring(static_cast<const wchar_t*>(text)));
  const qx::services::QrImageApi* api = qx::services::QrImage();
  if (!api) return CString();
  // Version 0 lets libqrencode pick the smallest symbol that holds the text. Text too long for a
  // QR code gives null.
  QRcode* code = api->encode(utf8.c_str(), 0, QR_ECLEVEL_M);
  if (!code) return CString();
  wchar_t temp[MAX_PATH] = {};
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  std::wstring path;
  // GetTempPathW returns 0 on failure and the needed length when the buffer is too small. In both
  // cases path stays empty and no file is written.
  if (n > 0 && n < MAX_PATH) {
    path = temp;
    if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += L"qrcode_" + qx::services::RandomHex(8) + L".png";
  }
  const bool ok = !path.empty() && qx::services::WritePng(*api, qx::NativePath(path), code, size);
  api->free(code);
  if (!ok) return CString();
  std::lock_guard<std::mutex> lock(qx::services::Q().mu);
  // This is the same text the caller gets, not the native path, because IsGeneratedQrCodeFile
  // compares exact strings: another case or slash does not match.
  qx::services::Q().madeFiles.insert(path);
  return CString(path.c_str());
}

bool IsGeneratedQrCodeFile(const CString& path) {
  std::lock_guard<std::mutex> lock(qx::services::Q().mu);
  return qx::services::Q().madeFiles.count(std::wstring(static_cast<const wchar_t*>(path))) != 0;
}
