// The block cipher itself is platform/crypt/des.cpp, which the layer's other DES users share.
#include "platform/crypt/wincrypt.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/base/random.h"
#include "platform/crypt/des.h"

namespace {

// Carries no state of its own; its address is the handle, so each acquired context is distinct
// while it lives.
struct Provider {
  int unused = 0;
};

// The state behind a key handle. A new key starts in CBC mode with PKCS#5 padding and a zero IV.
struct DesKey {
  explicit DesKey(const unsigned char* key8) : cipher(key8, 8) {}
  qx::crypt::DesBlockCipher cipher;
  DWORD mode = CRYPT_MODE_CBC;
  DWORD padding = PKCS5_PADDING;
  unsigned char iv[8] = {};
  // The block to XOR into the next plaintext block. It is kept apart from iv so that a finished
  // message can return to the start value.
  unsigned char chain[8] = {};
};

// Handles are checked against the live ones, so a stale or forged handle fails instead of being used.
std::mutex g_handleLock;
std::unordered_set<Provider*> g_providers;
std::unordered_set<DesKey*> g_keys;

bool IsLiveProvider(HCRYPTPROV h) {
  std::lock_guard<std::mutex> lock(g_handleLock);
  // Only the pointer value is looked up; the handle is not dereferenced, so any number can be
  // passed in.
  return g_providers.count(reinterpret_cast<Provider*>(h)) != 0;
}

DesKey* LiveKey(HCRYPTKEY h) {
  std::lock_guard<std::mutex> lock(g_handleLock);
  auto* key = reinterpret_cast<DesKey*>(h);
  return g_keys.count(key) ? key : nullptr;
}

DWORD ReadDword(const BYTE* p) {
  // Reading byte by byte works at any alignment: 01 66 00 00 gives 0x6601.
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
  if (!phProv) return FALSE;
  *phProv = 0;
  // No key containers and no named providers exist here.
  if (dwProvType != PROV_RSA_FULL || !(dwFlags & CRYPT_VERIFYCONTEXT)) return FALSE;
  // An empty name counts the same as a null one.
  if ((szContainer && *szContainer) || (szProvider && *szProvider)) return FALSE;
  auto* prov = new Provider;
  {
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_providers.insert(prov);
  }
  *phProv = reinterpret_cast<HCRYPTPROV>(prov);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  auto* prov = reinterpret_cast<Provider*>(hProv);
  {
    std::lock_guard<std::mutex> lock(g_handleLock);
    // Lookup and removal happen under one lock, so of two releases of the same handle only one
    // reaches the delete.
    if (!g_providers.erase(prov)) return FALSE;
  }
  delete prov;
  return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
  if (!IsLiveProvider(hProv) || (dwLen > 0 && !pbBuffer)) return FALSE;
  qx::RandomBytes(pbBuffer, dwLen);
  return TRUE;
}

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey) {
  if (!phKey) return FALSE;
  *phKey = 0;
  if (!IsLiveProvider(hProv) || !pbData || hPubKey != 0) return FALSE;
  const DWORD headerSize = sizeof(BLOBHEADER) + sizeof(DWORD);
  // The header is 8 + 4 = 12 bytes. This check must come before the fields are read and before the
  // subtraction below, which would wrap around for a shorter blob.
  if (dwDataLen < headerSize) return FALSE;
  const BYTE blobType = pbData[0];
  const ALG_ID alg = ReadDword(pbData + 4);
  const DWORD keySize = ReadDword(pbData + sizeof(BLOBHEADER));
  if (blobType != PLAINTEXTKEYBLOB || alg != CALG_DES || keySize != 8 || dwDataLen - headerSize < keySize)
    return FALSE;

  auto* key = new DesKey(pbData + headerSize);
  {
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_keys.insert(key);
  }
  *phKey = reinterpret_cast<HCRYPTKEY>(key);
  return TRUE;
}

BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  DesKey* key = LiveKey(hKey);
  if (!key || !pbData) return FALSE;
  switch (dwParam) {
    case KP_MODE: {
      const DWORD mode = ReadDword(pbData);
      if (mode != CRYPT_MODE_ECB && mode != CRYPT_MODE_CBC) return FALSE;
      key->mode = mode;
      return TRUE;
    }
    case KP_PADDING: {
      const DWORD padding = ReadDword(pbData);
      if (padding != PKCS5_PADDING && padding != ZERO_PADDING) return FALSE;
      key->padding = padding;
      return TRUE;
    }
    case KP_IV:
      // Setting the IV also restarts the chain, so a message in progress does not carry over.
      std::memcpy(key->iv, pbData, 8);
      std::memcpy(key->chain, pbData, 8);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD dwBufLen) {
  DesKey* key = LiveKey(hKey);
  if (!key || hHash != 0 || !pdwDataLen) return FALSE;
  const DWORD length = *pdwDataLen;
  // Padding is added only on the final call, so earlier pieces must already be whole blocks.
  if (!Final && length % 8 != 0) return FALSE;

  // PKCS#5 always adds 1 to 8 bytes; zero padding only fills an incomplete last block.
  DWORD outLength = length;
  if (Final && (key->padding == PKCS5_PADDING || length % 8 != 0)) {
    // From 0xFFFFFFF8 upwards the rounded length would wrap to 0 and pass the buffer check.
    if (length > 0xFFFFFFFFu - 8) return FALSE;
    // Rounds down, then adds a block: 13 gives 16, and 8 gives 16 under PKCS#5. Zero padding comes
    // here only with an incomplete block.
    outLength = length / 8 * 8 + 8;
  }
  // A null buffer only asks for the length, so the chain stays as it is.
  if (!pbData) {
    *pdwDataLen = outLength;
    return TRUE;
  }
  if (dwBufLen < outLength) {
    *pdwDataLen = outLength;
    return FALSE;
  }

  // For 3 bytes of text PKCS#5 fills in five bytes of value 5. When nothing is added the length
  // below is 0 and the fill value does not matter.
  const BYTE fill = key->padding == PKCS5_PADDING ? BYTE(outLength - length) : BYTE(0);
  std::memset(pbData + length, fill, outLength - length);

  for (DWORD off = 0; off < outLength; off += 8) {
    unsigned char* block = pbData + off;
    if (key->mode == CRYPT_MODE_CBC)
      for (int i = 0; i < 8; ++i) block[i] ^= key->chain[i];
    key->cipher.Encrypt(block, block);
    // The block now holds ciphertext, which the next block needs, whether in this call or a later
    // one.
    if (key->mode == CRYPT_MODE_CBC) std::memcpy(key->chain, block, 8);
  }
  // The next message starts from the IV again without a new CryptSetKeyParam call.
  if (Final) std::memcpy(key->chain, key->iv, 8);
  *pdwDataLen = outLength;
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
  auto* key = reinterpret_cast<DesKey*>(hKey);
  {
    std::lock_guard<std::mutex> lock(g_handleLock);
    if (!g_keys.erase(key)) return FALSE;
  }
  // The IV and chain are plain arrays that the destructor does not wipe, so they are cleared
  // before the memory is released.
  OPENSSL_cleanse(key->iv, sizeof key->iv);
  OPENSSL_cleanse(key->chain, sizeof key->chain);
  delete key;  // the cipher clears its schedule
  return TRUE;
}
