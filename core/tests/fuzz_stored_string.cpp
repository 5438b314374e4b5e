// Stored strings, hex and base64 come from files and messages: arbitrary bytes must neither crash
// nor break the round trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Crypto.h"
#include "platform/crypt/atlenc.h"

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

void FuzzHex(const std::string& input) {
  std::vector<unsigned char> bytes(input.size() / 2 + 1);
  int capacity = int(input.size() / 2);
  const bool ok = HexDecodeBytes(input.data(), int(input.size()), bytes.data(), &capacity);
  Check(ok == (input.size() % 2 == 0));
  if (!ok) return;
  Check(capacity == int(input.size() / 2));

  std::string hex(size_t(capacity) * 2, '\0');
  int hexCapacity = int(hex.size());
  Check(HexEncodeBytes(bytes.data(), capacity, hex.data(), &hexCapacity));
  Check(hexCapacity == capacity * 2);
  if (input.find_first_not_of("0123456789ABCDEF") == std::string::npos) Check(hex == input);

  std::vector<unsigned char> again(size_t(capacity) + 1);
  int againCapacity = capacity;
  Check(HexDecodeBytes(hex.data(), int(hex.size()), again.data(), &againCapacity));
  Check(std::memcmp(again.data(), bytes.data(), size_t(capacity)) == 0);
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
  const std::string input(reinterpret_cast<const char*>(data), size);
  FuzzStoredString(input);
  FuzzHex(input);
  FuzzBase64(input);
  return 0;
}
