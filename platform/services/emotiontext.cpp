/*
 * Loads a list of codes from a UTF-8 text file once and compares the start of a given text with
 * each code until one fits.
 */
#include "platform/services/emotiontext.h"

#include <cwchar>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/services/comobject.h"
#include "platform/win/paths.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

std::shared_ptr<const std::vector<std::wstring>> LoadCodes(const std::wstring& path) {
  auto codes = std::make_shared<std::vector<std::wstring>>();
  std::ifstream in(qx::NativePath(path), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Skipping empty lines matters for the match too: a code of length 0 would compare equal to
    // the start of any text.
    if (line.empty() || line[0] == '#') continue;
    codes->push_back(qx::Utf8ToWideStd(line));
  }
  return codes;
}

// Read once, at the first question.
const std::vector<std::wstring>& Codes() {
  // The static is initialized once even with several threads asking; a file that cannot be opened
  // leaves an empty list for the rest of the run.
  static const std::shared_ptr<const std::vector<std::wstring>> codes =
      LoadCodes(qx::GetExecutableDir() + L"sim/emotions.txt");
  return *codes;
}

class EmotionText final : public ComObject<IEmotionTextService> {
 public:
  HRESULT IsEmotionText(LPCOLESTR text, VARIANT_BOOL* isEmotion) override {
    if (!isEmotion) return E_POINTER;
    *isEmotion = VARIANT_FALSE;
    if (!text) return S_OK;
    for (const std::wstring& code : Codes()) {
      // A text shorter than the code differs at its terminator, so "/a" does not match a code
      // "/ab", while "/abc" does.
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
}  // namespace qx::services
