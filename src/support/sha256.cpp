#include "support/sha256.h"

#include <openssl/evp.h>

namespace support {

std::string Sha256Hex(std::string_view data) {
  // Fetched once: OpenSSL would otherwise look the algorithm up on every
  // digest, which costs more than the digest of a short name.
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, kSha256 ? kSha256 : EVP_sha256(), nullptr) != 1) {
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size_t{length} * 2);
  for (unsigned int i = 0; i < length; i++) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace support
