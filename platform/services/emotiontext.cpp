#include "platform/services/emotiontext.h"

#include <cwchar>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/services/comobject.h"
#include "platform/win/paths.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct Codes {
  std::mutex mu;
  std::wstring file;  // empty: the installed one
  std::shared_ptr<const std::vector<std::wstring>> loaded;
};
Codes& C() {
  static Codes* c = new Codes;
  return *c;
}

std::shared_ptr<const std::vector<std::wstring>> LoadCodes(const std::wstring& path) {
  auto codes = std::make_shared<std::vector<std::wstring>>();
  std::ifstream in(qx::NativePath(path), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    codes->push_back(qx::Utf8ToWideStd(line));
  }
  return codes;
}

std::shared_ptr<const std::vector<std::wstring>> CurrentCodes() {
  Codes& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.loaded)
    c.loaded = LoadCodes(c.file.empty() ? qx::GetExecutableDir() + L"sim/emotions.txt" : c.file);
  return c.loaded;
}

class EmotionText final : public ComObject<IEmotionTextService> {
 public:
  HRESULT IsEmotionText(LPCOLESTR text, VARIANT_BOOL* isEmotion) override {
    if (!isEmotion) return E_POINTER;
    *isEmotion = VARIANT_FALSE;
    if (!text) return S_OK;
    for (const std::wstring& code : *CurrentCodes()) {
      if (std::wcsncmp(text, code.c_str(), code.size()) == 0) {
        *isEmotion = VARIANT_TRUE;
        break;
      }
    }
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_EmotionTextService, [](REFIID iid, void** ppv) {
      return HandOut(new EmotionText, iid, ppv);
    });
  }
} g_registration;

}  // namespace

void SetEmotionCodesFile(const std::wstring& path) {
  Codes& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  c.file = path;
  c.loaded.reset();
}

}  // namespace qx::services
