// Hex text comes from stored strings and messages: arbitrary bytes must neither crash nor break
// the round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Crypto.h"

namespace {

// Unlike assert, this also stops the run in builds with NDEBUG, and the fuzzer reports the abort
// as a crash.
void Check(bool ok) {
  if (!ok) std::abort();
}

void FuzzHex(const std::string& input) {
  // The extra byte keeps the buffer from being empty when the input is.
  std::vector<unsigned char> bytes(input.size() / 2 + 1);
  int capacity = int(input.size() / 2);
  const bool ok = HexDecodeBytes(input.data(), int(input.size()), bytes.data(), &capacity);
  // Only the length decides: 6 characters must decode to 3 bytes, 7 must be refused, and
  // characters that are not hex digits are no reason to fail.
  Check(ok == (input.size() % 2 == 0));
  if (!ok) return;
  Check(capacity == int(input.size() / 2));

  std::string hex(size_t(capacity) * 2, '\0');
  int hexCapacity = int(hex.size());
  Check(HexEncodeBytes(bytes.data(), capacity, hex.data(), &hexCapacity));
  Check(hexCapacity == capacity * 2);
  // Other text may come back spelt differently, so only its bytes are compared, below.
  if (input.find_first_not_of("0123456789ABCDEF") == std::string::npos) Check(hex == input);

  std::vector<unsigned char> again(size_t(capacity) + 1);
  int againCapacity = capacity;
  Check(HexDecodeBytes(hex.data(), int(hex.size()), again.data(), &againCapacity));
  Check(std::memcmp(again.data(), bytes.data(), size_t(capacity)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzHex(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
