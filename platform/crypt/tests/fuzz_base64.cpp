// Base64 comes from files and messages: arbitrary text must decode without crashing, report the
// room it needs, and whatever it gives must encode and decode back under every flag.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/crypt/atlenc.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void FuzzBase64(const std::string& input) {
  int size = Base64DecodeGetRequiredLength(int(input.size()));
  std::vector<BYTE> decoded(size_t(size) + 1);
  Check(Base64Decode(input.data(), int(input.size()), decoded.data(), &size));
  Check(size <= int(input.size()));
  decoded.resize(size_t(size));

  // A short buffer fails and reports the room needed.
  if (size > 0) {
    std::vector<BYTE> small(size_t(size) - 1);
    int smallSize = size - 1;
    Check(!Base64Decode(input.data(), int(input.size()), small.data(), &smallSize));
    Check(smallSize == size);
  }

  // Encoding under any flags and decoding gives the bytes back.
  const DWORD flags = input.empty() ? 0 : DWORD(input[0]) & 3;
  auto roundTrip = [flags](const std::vector<BYTE>& source) {
    if (source.empty()) return;
    int encodedSize = Base64EncodeGetRequiredLength(int(source.size()), flags);
    std::string encoded(size_t(encodedSize), '\0');
    Check(Base64Encode(source.data(), int(source.size()), encoded.data(), &encodedSize, flags));
    Check(encodedSize == int(encoded.size()));
    int backSize = Base64DecodeGetRequiredLength(encodedSize);
    std::vector<BYTE> back(size_t(backSize) + 1);
    Check(Base64Decode(encoded.data(), encodedSize, back.data(), &backSize));
    back.resize(size_t(backSize));
    Check(back == source);
  };
  roundTrip(decoded);
  roundTrip(std::vector<BYTE>(input.begin(), input.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBase64(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
