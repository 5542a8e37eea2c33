#include "plugin/tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace plugin::tls {
namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

std::string Drain(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

std::string Base64NoPadding(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const uint32_t v = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

support::Result<ServerIdentity> GenerateServerIdentity() {
  using R = support::Result<ServerIdentity>;
  Key key(EVP_EC_gen("P-256"));
  if (!key) return R::Error("generating the server key failed");

  Cert cert(X509_new());
  if (!cert) return R::Error("allocating the server certificate failed");
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return R::Error("no randomness for the certificate serial");
  serial_bytes[0] &= 0x7F;  // a positive serial below 2^127
  Bignum serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  // Validity from 30 seconds ago, so that a client clock a little behind still accepts it.
  constexpr long kThirtyYears = 262980L * 3600;
  const bool built = X509_set_version(cert.get(), X509_VERSION_3) == 1 && serial &&
                     BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr &&
                     X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) != nullptr &&
                     X509_gmtime_adj(X509_getm_notAfter(cert.get()), kThirtyYears) != nullptr &&
                     X509_set_pubkey(cert.get(), key.get()) == 1;
  if (!built) return R::Error("building the server certificate failed");

  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  const bool named = X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, text("Quern"), -1, -1, 0) == 1 &&
                     X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, text("localhost"), -1, -1, 0) == 1 &&
                     X509_set_issuer_name(cert.get(), name) == 1;
  // Go verifies the name against the SAN only, and wants serverAuth among the key usages.
  const bool extended = named && AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                        AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement") &&
                        AddExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") &&
                        AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost");
  if (!extended) return R::Error("building the server certificate failed");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return R::Error("signing the server certificate failed");

  ServerIdentity identity;
  Bio cert_pem(BIO_new(BIO_s_mem())), key_pem(BIO_new(BIO_s_mem()));
  if (!cert_pem || !key_pem || PEM_write_bio_X509(cert_pem.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return R::Error("encoding the server certificate failed");
  identity.cert_pem = Drain(cert_pem.get());
  identity.key_pem = Drain(key_pem.get());

  unsigned char* der = nullptr;
  const int der_len = i2d_X509(cert.get(), &der);
  if (der_len <= 0) return R::Error("encoding the server certificate failed");
  identity.cert_der_base64 = Base64NoPadding(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(der_len)));
  OPENSSL_free(der);
  return identity;
}

std::string ClientCertificates(std::string_view pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Bio out(BIO_new(BIO_s_mem()));
  if (!in || !out) return {};
  // Go's AppendCertsFromPEM skips blocks that do not parse and keeps the rest.
  while (true) {
    char* type = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &type, &header, &data, &len) != 1) break;
    const bool is_cert = std::string_view(type) == "CERTIFICATE" && header != nullptr && header[0] == '\0';
    if (is_cert) {
      const unsigned char* p = data;
      Cert cert(d2i_X509(nullptr, &p, len));
      if (cert && p == data + len) PEM_write_bio_X509(out.get(), cert.get());
    }
    OPENSSL_free(type);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  return Drain(out.get());
}

}  // namespace plugin::tls
