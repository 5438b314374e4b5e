// SHA-256 of bytes as lower-case hex, for the stand-ins that need a stable fingerprint.
#pragma once
#include <string>

namespace qx::services {
// Empty when the digest cannot be made.
std::string Sha256Hex(const std::string& bytes);
}  // namespace qx::services
