// The symmetric crypto component over OpenSSL 3. It computes only: the DLMS/COSEM formats
// (security control octet, IV, AAD) belong to the caller.
#include "Protection/components/diCryptoSys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

constexpr int32_t kIvLength = 12;

// A buffer argument is usable when its length is not negative and a null address comes only
// with length 0.
bool BufferOk(const void* p, int32_t len) {
  return len >= 0 && (p != nullptr || len == 0);
}

bool TagLengthOk(int32_t len) {
  return len == 4 || len == 8 || (len >= 12 && len <= 16);
}

const EVP_CIPHER* GcmCipher(int32_t keyLen) {
  switch (keyLen) {
    case 16:
      return EVP_aes_128_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return nullptr;
  }
}

// The common checks of both GCM directions; 0 when the arguments can be used.
int32_t CheckGcmArguments(const uint8_t* output, int32_t outputLen, const uint8_t* input, int32_t inputLen,
                          const uint8_t* key, int32_t keyLen, const uint8_t* iv, int32_t ivLen,
                          const uint8_t* aad, int32_t aadLen, int32_t options) {
  if (!BufferOk(output, outputLen) || !BufferOk(input, inputLen) || !BufferOk(aad, aadLen))
    return DCS_BAD_LENGTH;
  if (outputLen < inputLen) return DCS_BAD_LENGTH;
  if (key == nullptr || GcmCipher(keyLen) == nullptr) return DCS_BAD_KEY_LENGTH;
  if (iv == nullptr || ivLen != kIvLength) return DCS_BAD_IV_LENGTH;
  if (options != 0) return DCS_BAD_OPTION;
  return 0;
}

// Starts a GCM context with key and IV and feeds the AAD.
CipherCtx StartGcm(bool encrypt, const uint8_t* key, int32_t keyLen, const uint8_t* iv, const uint8_t* aad,
                   int32_t aadLen) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  int ok = EVP_CipherInit_ex(ctx.get(), GcmCipher(keyLen), nullptr, nullptr, nullptr, encrypt ? 1 : 0);
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvLength, nullptr);
  ok = ok && EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, iv, -1);
  int outl = 0;
  if (ok && aadLen > 0) ok = EVP_CipherUpdate(ctx.get(), nullptr, &outl, aad, aadLen);
  return ok ? std::move(ctx) : nullptr;
}

const EVP_MD* Digest(int32_t algorithm) {
  switch (algorithm) {
    case DCS_SHA1:
      return EVP_sha1();
    case DCS_MD5:
      return EVP_md5();
    case DCS_SHA256:
      return EVP_sha256();
    case DCS_SHA384:
      return EVP_sha384();
    default:
      return nullptr;
  }
}

// The wrap cipher of the option, if the key-encryption key fits it.
int32_t WrapCipher(int32_t kekLen, int32_t options, const EVP_CIPHER** cipher) {
  int32_t wanted;
  switch (options) {
    case DCS_AES128:
      wanted = 16;
      *cipher = EVP_aes_128_wrap();
      break;
    case DCS_AES256:
      wanted = 32;
      *cipher = EVP_aes_256_wrap();
      break;
    default:
      return DCS_BAD_OPTION;
  }
  return kekLen == wanted ? 0 : DCS_BAD_KEY_LENGTH;
}

int32_t KeyWrap(bool wrap, uint8_t* output, int32_t outputLen, const uint8_t* data, int32_t dataLen,
                const uint8_t* kek, int32_t kekLen, int32_t options) {
  if (!BufferOk(output, outputLen) || !BufferOk(data, dataLen) || kek == nullptr) return DCS_BAD_PARAMETER;
  const EVP_CIPHER* cipher = nullptr;
  if (int32_t rc = WrapCipher(kekLen, options, &cipher); rc != 0) return rc;
  // RFC 3394 needs at least two 64-bit blocks of key data.
  const int32_t minimum = wrap ? 16 : 24;
  if (dataLen < minimum || dataLen % 8 != 0) return DCS_BAD_LENGTH;
  const int32_t resultLen = wrap ? dataLen + 8 : dataLen - 8;
  if (outputLen < resultLen) return DCS_BAD_LENGTH;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return DCS_CRYPTO_FAILURE;
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (!EVP_CipherInit_ex(ctx.get(), cipher, nullptr, kek, nullptr, wrap ? 1 : 0)) return DCS_CRYPTO_FAILURE;
  // OpenSSL may write a block more than the result; the caller's buffer is sized for the result.
  std::vector<uint8_t> scratch(static_cast<size_t>(dataLen) + 16);
  int outl = 0;
  const bool ok = EVP_CipherUpdate(ctx.get(), scratch.data(), &outl, data, dataLen) == 1 && outl == resultLen;
  if (ok) std::memcpy(output, scratch.data(), static_cast<size_t>(resultLen));
  OPENSSL_cleanse(scratch.data(), scratch.size());
  // Unwrapping fails only when the integrity check value does not match.
  if (!ok) return wrap ? DCS_CRYPTO_FAILURE : DCS_AUTH_FAILED;
  return resultLen;
}

}  // namespace

extern "C" {

int32_t GCM_Encrypt(uint8_t* output, int32_t outputLen, uint8_t* tag, int32_t tagLen, const uint8_t* input,
                    int32_t inputLen, const uint8_t* key, int32_t keyLen, const uint8_t* iv, int32_t ivLen,
                    const uint8_t* aad, int32_t aadLen, int32_t options) {
  if (int32_t rc =
          CheckGcmArguments(output, outputLen, input, inputLen, key, keyLen, iv, ivLen, aad, aadLen, options);
      rc != 0)
    return rc;
  if (tag == nullptr || !TagLengthOk(tagLen)) return DCS_BAD_TAG_LENGTH;
  CipherCtx ctx = StartGcm(true, key, keyLen, iv, aad, aadLen);
  if (!ctx) return DCS_CRYPTO_FAILURE;
  int outl = 0;
  if (inputLen > 0 && EVP_EncryptUpdate(ctx.get(), output, &outl, input, inputLen) != 1)
    return DCS_CRYPTO_FAILURE;
  uint8_t full[16];
  int finl = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), full, &finl) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, full) != 1)
    return DCS_CRYPTO_FAILURE;
  // A shortened tag is the leading part of the full one.
  for (int32_t i = 0; i < tagLen; ++i)
    tag[i] = full[i];
  return 0;
}

int32_t GCM_Decrypt(uint8_t* output, int32_t outputLen, const uint8_t* input, int32_t inputLen,
                    const uint8_t* key, int32_t keyLen, const uint8_t* iv, int32_t ivLen, const uint8_t* aad,
                    int32_t aadLen, const uint8_t* tag, int32_t tagLen, int32_t options) {
  if (int32_t rc =
          CheckGcmArguments(output, outputLen, input, inputLen, key, keyLen, iv, ivLen, aad, aadLen, options);
      rc != 0)
    return rc;
  if (tagLen != 0 && (tag == nullptr || !TagLengthOk(tagLen))) return DCS_BAD_TAG_LENGTH;
  CipherCtx ctx = StartGcm(false, key, keyLen, iv, aad, aadLen);
  if (!ctx) return DCS_CRYPTO_FAILURE;
  int outl = 0;
  if (inputLen > 0 && EVP_DecryptUpdate(ctx.get(), output, &outl, input, inputLen) != 1)
    return DCS_CRYPTO_FAILURE;
  // Without a tag the counter-mode text is all there is; the caller asked for no verification.
  if (tagLen == 0) return 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagLen, const_cast<uint8_t*>(tag)) != 1)
    return DCS_CRYPTO_FAILURE;
  uint8_t rest[16];
  int finl = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), rest, &finl) != 1) {
    // Text that failed authentication must not reach anyone.
    if (outputLen > 0) OPENSSL_cleanse(output, static_cast<size_t>(outputLen));
    return DCS_AUTH_FAILED;
  }
  return 0;
}

int32_t CIPHER_KeyWrap(uint8_t* output, int32_t outputLen, const uint8_t* data, int32_t dataLen,
                       const uint8_t* kek, int32_t kekLen, int32_t options) {
  return KeyWrap(true, output, outputLen, data, dataLen, kek, kekLen, options);
}

int32_t CIPHER_KeyUnwrap(uint8_t* output, int32_t outputLen, const uint8_t* data, int32_t dataLen,
                         const uint8_t* kek, int32_t kekLen, int32_t options) {
  return KeyWrap(false, output, outputLen, data, dataLen, kek, kekLen, options);
}

int32_t HASH_Bytes(uint8_t* digest, int32_t digestLen, const uint8_t* message, int32_t messageLen,
                   int32_t algorithm) {
  const EVP_MD* md = Digest(algorithm);
  if (md == nullptr) return DCS_BAD_OPTION;
  if (digest == nullptr || !BufferOk(message, messageLen)) return DCS_BAD_PARAMETER;
  if (digestLen < EVP_MD_get_size(md)) return DCS_BAD_LENGTH;
  unsigned int len = 0;
  static const uint8_t kNothing = 0;
  if (EVP_Digest(messageLen > 0 ? message : &kNothing, static_cast<size_t>(messageLen), digest, &len, md,
                 nullptr) != 1)
    return DCS_CRYPTO_FAILURE;
  return static_cast<int32_t>(len);
}

}  // extern "C"
