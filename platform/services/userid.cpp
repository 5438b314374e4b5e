/*
 * Splits a full account id once, in SetUserId, and keeps both parts and the verdict for the
 * getters. Before the first SetUserId the object is not valid and both parts are empty.
 */
#include "platform/services/userid.h"

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// True when the id has a site prefix and an account after it.
bool SplitUserId(const std::wstring& longId, std::wstring* site, std::wstring* nick) {
  // The prefix test comes first, as its site is shorter than 8: "quexoanna" gives quexo and anna,
  // "dodaverobob" gives dodavero and bob. "quexo" alone has no account after it, so it stays whole
  // as the nick.
  static const std::wstring kQuexo = L"quexo";
  size_t cut = 0;
  if (longId.size() > kQuexo.size() && longId.compare(0, kQuexo.size(), kQuexo) == 0)
    cut = kQuexo.size();
  else if (longId.size() > 8)
    cut = 8;
  *site = longId.substr(0, cut);
  *nick = longId.substr(cut);
  return cut != 0;
}

class UserId final : public ComObject<IUserIdObject> {
 public:
  HRESULT IsValid(VARIANT_BOOL* valid) override {
    if (!valid) return E_POINTER;
    *valid = valid_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetUserId(BSTR longId) override {
    // A null id counts as empty and clears the earlier parts. The result is S_OK even for an id
    // that can't be split; callers learn that from IsValid.
    valid_ = SplitUserId(longId ? longId : L"", &site_, &nick_);
    return S_OK;
  }
  HRESULT GetNick(BSTR* nick) override { return HandOutText(nick_, nick); }
  HRESULT GetSite(BSTR* site) override { return HandOutText(site_, site); }

 private:
  bool valid_ = false;
  std::wstring site_, nick_;
};

// The object carries the id set on it, so each request needs its own; a shared one would let one
// caller overwrite another's id.
struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(
        CLSID_UserIdObject, [](REFIID iid, void** ppv) { return HandOut(new UserId, iid, ppv); },
        qx::zqcore::kNewInstanceEveryRequest);
  }
} g_registration;

}  // namespace
}  // namespace qx::services
