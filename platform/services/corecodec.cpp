/*
 * Registers a stateless codec that spells each byte as two letters by adding each nibble to "a",
 * so 0x4F becomes "ep".
 */
#include "platform/services/corecodec.h"

#include <string>

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

class Codec final : public ComObject<ICoreCodec> {
 public:
  HRESULT Encode(BSTR bytes, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    // The length is counted in bytes, so zero bytes and odd lengths survive; a null BSTR counts 0
    // and the loop never reads through p.
    UINT n = SysStringByteLen(bytes);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    std::wstring out;
    out.reserve(n * 2);
    for (UINT i = 0; i < n; ++i) {
      out.push_back(static_cast<wchar_t>(L'a' + (p[i] >> 4)));
      out.push_back(static_cast<wchar_t>(L'a' + (p[i] & 15)));
    }
    *text = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_CoreCodec, [](REFIID iid, void** ppv) { return HandOut(new Codec, iid, ppv); });
  }
} g_registration;

}  // namespace
}  // namespace qx::services
