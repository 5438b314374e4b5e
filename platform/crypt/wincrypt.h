// CryptoAPI stand-in: the verify-only provider context, random bytes, plain-text DES key import,
// DES encryption (ECB/CBC, PKCS#5 or zero padding), on top of libcrypto.
#pragma once
#include "platform/base/wintypes.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;

#define PROV_RSA_FULL 1
#define CRYPT_VERIFYCONTEXT 0xF0000000u

#define PLAINTEXTKEYBLOB 0x8
#define CUR_BLOB_VERSION 2
#define CALG_DES 0x00006601u

#define KP_IV 1
#define KP_PADDING 3
#define KP_MODE 4

#define PKCS5_PADDING 1
#define RANDOM_PADDING 2
#define ZERO_PADDING 3

#define CRYPT_MODE_CBC 1
#define CRYPT_MODE_ECB 2
#define CRYPT_MODE_OFB 3
#define CRYPT_MODE_CFB 4
#define CRYPT_MODE_CTS 5

// A key blob starts with this header (8 bytes, little-endian); a plain-text blob follows it with
// the key size (DWORD) and the key bytes.
#pragma pack(push, 1)
struct BLOBHEADER {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
};
#pragma pack(pop)
typedef BLOBHEADER PUBLICKEYSTRUC;

// Only the default provider as a verify-only context (no key container) is available.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
// dwLen random bytes from the platform's source (OpenSSL's generator, or a test's seed).
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);
// PLAINTEXTKEYBLOB of CALG_DES with an 8-byte key. A new key starts in CBC mode with PKCS#5 padding
// and a zero IV, as the system's provider does.
BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey);
// KP_MODE (DWORD: CRYPT_MODE_ECB or CRYPT_MODE_CBC), KP_PADDING (DWORD: PKCS5_PADDING or ZERO_PADDING),
// KP_IV (8 bytes).
BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// In place. Without Final the length must be a multiple of 8 and a CBC chain continues into the next
// call; with Final the data is padded and the chain starts again from the IV. A null pbData asks for
// the output length; a buffer smaller than the output fails and reports the length needed.
BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD dwBufLen);
BOOL CryptDestroyKey(HCRYPTKEY hKey);
