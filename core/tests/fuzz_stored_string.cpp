// Stored strings come from files: arbitrary bytes must neither crash nor break the round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Crypto.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void FuzzStoredString(const std::string& input) {
  const std::string plain = DecryptStoredString(input);
  Check(plain.find('\0') == std::string::npos);
  // At most the decoded bytes rounded up to whole blocks (a cut-off last block decrypts too).
  const size_t decoded = input.size() > 37 ? (input.size() - 37) / 2 : 0;
  Check(plain.size() <= (decoded + 7) / 8 * 8);

  // Any text comes back from its stored form up to its first zero byte.
  const std::string stored = EncryptStoredString(input);
  Check(input.empty() ? stored.empty() : stored.size() > 37 && (stored.size() - 37) % 16 == 0);
  Check(DecryptStoredString(stored) == std::string(input.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  FuzzStoredString(input);
  return 0;
}
