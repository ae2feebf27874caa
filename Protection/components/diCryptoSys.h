/* The symmetric crypto component (libdiCryptoSys.so): AES-GCM, AES key wrap and message digests.
 *
 * Every buffer is an address and a length in octets; an empty buffer may be a null address with
 * length 0. Results: 0 or a positive count means success, a negative value is one of the error
 * codes below. */
#pragma once

#include <stdint.h>

#include "Protection/components/ComponentExport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DICRYPTOSYS_FILE_NAME "libdiCryptoSys.so"

/* Options of CIPHER_KeyWrap and CIPHER_KeyUnwrap: the block cipher of the key-encryption key. */
#define DCS_AES128 32
#define DCS_AES256 64

/* Algorithm codes of HASH_Bytes. */
#define DCS_SHA1 0
#define DCS_MD5 1
#define DCS_SHA256 3
#define DCS_SHA384 4

/* Error codes. DCS_AUTH_FAILED is the one callers tell apart: the tag (GCM) or the integrity check
 * value (key unwrap) did not verify. */
#define DCS_BAD_PARAMETER (-1)
#define DCS_BAD_LENGTH (-2)
#define DCS_BAD_KEY_LENGTH (-3)
#define DCS_BAD_IV_LENGTH (-4)
#define DCS_BAD_TAG_LENGTH (-5)
#define DCS_BAD_OPTION (-6)
#define DCS_CRYPTO_FAILURE (-7)
#define DCS_AUTH_FAILED (-18)

/* AES-GCM (NIST SP 800-38D) with a 12-octet IV; the key length (16 or 32) chooses AES-128 or
 * AES-256. Writes inputLen octets of ciphertext to output (outputLen >= inputLen) and tagLen
 * octets of tag (4, 8 or 12 to 16). options must be 0. Returns 0. */
BRANNICK_COMPONENT_EXPORT int32_t GCM_Encrypt(uint8_t* output, int32_t outputLen, uint8_t* tag,
                                              int32_t tagLen, const uint8_t* input, int32_t inputLen,
                                              const uint8_t* key, int32_t keyLen, const uint8_t* iv,
                                              int32_t ivLen, const uint8_t* aad, int32_t aadLen,
                                              int32_t options);

/* The reverse. With tagLen 0 the text is only decrypted; otherwise the tag is verified and a
 * mismatch returns DCS_AUTH_FAILED with output cleared. Returns 0. */
BRANNICK_COMPONENT_EXPORT int32_t GCM_Decrypt(uint8_t* output, int32_t outputLen, const uint8_t* input,
                                              int32_t inputLen, const uint8_t* key, int32_t keyLen,
                                              const uint8_t* iv, int32_t ivLen, const uint8_t* aad,
                                              int32_t aadLen, const uint8_t* tag, int32_t tagLen,
                                              int32_t options);

/* AES key wrap (RFC 3394). The key to wrap is a multiple of 8 octets, at least 16; the
 * key-encryption key is 16 octets for DCS_AES128 and 32 for DCS_AES256. Returns the length of the
 * wrapped key (key length + 8). */
BRANNICK_COMPONENT_EXPORT int32_t CIPHER_KeyWrap(uint8_t* output, int32_t outputLen, const uint8_t* data,
                                                 int32_t dataLen, const uint8_t* kek, int32_t kekLen,
                                                 int32_t options);

/* The reverse; returns the length of the key (wrapped length - 8), or DCS_AUTH_FAILED when the
 * integrity check fails (wrong key-encryption key or altered data). */
BRANNICK_COMPONENT_EXPORT int32_t CIPHER_KeyUnwrap(uint8_t* output, int32_t outputLen, const uint8_t* data,
                                                   int32_t dataLen, const uint8_t* kek, int32_t kekLen,
                                                   int32_t options);

/* The digest of the message with the algorithm of the code; digestLen must hold it. Returns the
 * length of the digest. */
BRANNICK_COMPONENT_EXPORT int32_t HASH_Bytes(uint8_t* digest, int32_t digestLen, const uint8_t* message,
                                             int32_t messageLen, int32_t algorithm);

#ifdef __cplusplus
}
#endif
