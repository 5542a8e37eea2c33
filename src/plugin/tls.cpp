// The server certificate is assembled as DER by hand and signed with the
// plain EC key interface. OpenSSL 3's generic key, encoder and X.509
// machinery would build its provider tables on the way, over a millisecond
// that sits right before the handshake line; these calls need none of it.
// The key reaches gRPC through an engine for the same reason (GrpcPrivateKey),
// and the same engine spares every EC certificate key the decoders.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "plugin/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/core_dispatch.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// OpenSSL's default provider, whose entry point the static library links in
// and the shared one keeps to itself.
extern "C" int ossl_default_provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in,
                                          const OSSL_DISPATCH** out, void** provctx) __attribute__((weak));

namespace plugin::tls {
namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using EcKey = std::unique_ptr<EC_KEY, Deleter<EC_KEY, EC_KEY_free>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// --- DER ---------------------------------------------------------------------------------------

std::string Tlv(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else if (n < 0x100) {
    out += "\x81";
    out.push_back(static_cast<char>(n));
  } else {
    out += "\x82";
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  }
  out.append(content);
  return out;
}

std::string Seq(std::string_view content) { return Tlv(0x30, content); }
std::string Set(std::string_view content) { return Tlv(0x31, content); }
std::string Octets(std::string_view content) { return Tlv(0x04, content); }
std::string Bits(std::string_view content) {
  std::string with_unused_bits;
  with_unused_bits.reserve(content.size() + 1);
  with_unused_bits.push_back('\0');
  with_unused_bits.append(content);
  return Tlv(0x03, with_unused_bits);
}

using namespace std::string_view_literals;
constexpr std::string_view kOidOrganization = "\x06\x03\x55\x04\x0a"sv;
constexpr std::string_view kOidCommonName = "\x06\x03\x55\x04\x03"sv;
constexpr std::string_view kOidBasicConstraints = "\x06\x03\x55\x1d\x13"sv;
constexpr std::string_view kOidKeyUsage = "\x06\x03\x55\x1d\x0f"sv;
constexpr std::string_view kOidExtKeyUsage = "\x06\x03\x55\x1d\x25"sv;
constexpr std::string_view kOidSubjectAltName = "\x06\x03\x55\x1d\x11"sv;
constexpr std::string_view kOidServerAuth = "\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x01"sv;
constexpr std::string_view kOidClientAuth = "\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x02"sv;
constexpr std::string_view kOidEcdsaSha256 = "\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x02"sv;
constexpr std::string_view kOidEcPublicKey = "\x06\x07\x2a\x86\x48\xce\x3d\x02\x01"sv;
constexpr std::string_view kOidPrime256v1 = "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"sv;
constexpr std::string_view kCritical = "\x01\x01\xff"sv;

// UTCTime before 2050, GeneralizedTime from then on (RFC 5280).
std::string Time(time_t when) {
  struct tm tm {};
  gmtime_r(&when, &tm);
  char buf[32];
  if (tm.tm_year + 1900 < 2050) {
    strftime(buf, sizeof buf, "%y%m%d%H%M%SZ", &tm);
    return Tlv(0x17, buf);
  }
  strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
  return Tlv(0x18, buf);
}

std::string Name() {
  return Seq(Set(Seq(std::string(kOidOrganization) + Tlv(0x0c, "Quern"))) +
             Set(Seq(std::string(kOidCommonName) + Tlv(0x0c, "localhost"))));
}

// Go checks the name against the SAN only and wants serverAuth among the
// extended key usages; clientAuth is there for the broker's dial-backs.
std::string Extensions() {
  const std::string basic = Seq(std::string(kOidBasicConstraints) + std::string(kCritical) + Octets(Seq("")));
  // digitalSignature, keyEncipherment, keyAgreement: bits 0, 2 and 4, three unused.
  const std::string usage =
      Seq(std::string(kOidKeyUsage) + std::string(kCritical) + Octets(Tlv(0x03, "\x03\xa8"sv)));
  const std::string ext_usage = Seq(std::string(kOidExtKeyUsage) +
                                    Octets(Seq(std::string(kOidServerAuth) + std::string(kOidClientAuth))));
  const std::string san = Seq(std::string(kOidSubjectAltName) + Octets(Seq(Tlv(0x82, "localhost"))));
  return Tlv(0xa3, Seq(basic + usage + ext_usage + san));
}

std::string Pem(std::string_view type, std::string_view der) {
  std::string body = Base64NoPadding(der);
  body.append((4 - body.size() % 4) % 4, '=');
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  for (size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + "\n";
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

std::string BignumBytes(const BIGNUM* bn, int width) {
  std::string out(static_cast<size_t>(width), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), width);
  return out;
}

// Splits the element at the front of in (definite lengths only).
bool ReadTlv(std::string_view& in, unsigned char& tag, std::string_view& content) {
  if (in.size() < 2) return false;
  tag = static_cast<unsigned char>(in[0]);
  size_t len = static_cast<unsigned char>(in[1]);
  size_t head = 2;
  if (len & 0x80) {
    const size_t bytes = len & 0x7F;
    if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes) return false;
    len = 0;
    for (size_t i = 0; i < bytes; ++i) len = (len << 8) | static_cast<unsigned char>(in[2 + i]);
    head += bytes;
  }
  if (in.size() - head < len) return false;
  content = in.substr(head, len);
  in.remove_prefix(head + len);
  return true;
}

bool Expect(std::string_view& in, unsigned char want, std::string_view* content = nullptr) {
  unsigned char tag;
  std::string_view c;
  if (!ReadTlv(in, tag, c) || tag != want) return false;
  if (content) *content = c;
  return true;
}

// The shape of an X.509 certificate, checked without decoding its key:
// OpenSSL 3.0 sets up its whole decoder machinery for every key it reads,
// which the TLS context then does once more anyway.
bool CertificateShaped(std::string_view der) {
  std::string_view cert, tbs, spki;
  if (!Expect(der, 0x30, &cert) || !der.empty()) return false;
  if (!Expect(cert, 0x30, &tbs) || !Expect(cert, 0x30) || !Expect(cert, 0x03) || !cert.empty()) return false;
  if (!tbs.empty() && static_cast<unsigned char>(tbs[0]) == 0xa0 && !Expect(tbs, 0xa0)) return false;
  if (!Expect(tbs, 0x02) || !Expect(tbs, 0x30) || !Expect(tbs, 0x30) || !Expect(tbs, 0x30) ||
      !Expect(tbs, 0x30))
    return false;
  return Expect(tbs, 0x30, &spki) && Expect(spki, 0x30) && Expect(spki, 0x03) && spki.empty();
}

// --- the key handed to gRPC --------------------------------------------------------------------

constexpr char kEngineId[] = "quern";
constexpr char kKeyId[] = "server";

std::mutex handed_key_mu;
EVP_PKEY* handed_key = nullptr;  // under handed_key_mu
int unfinished_loads = 0;        // under handed_key_mu

// Hands the key over once: nothing else can take it after gRPC.
EVP_PKEY* TakeKey(ENGINE*, const char* id, UI_METHOD*, void*) {
  if (id == nullptr || std::string_view(id) != kKeyId) return nullptr;
  std::lock_guard<std::mutex> lock(handed_key_mu);
  if (handed_key != nullptr) ++unfinished_loads;
  return std::exchange(handed_key, nullptr);
}

// OpenSSL 3.0 decodes the key of each certificate it reads (ours, the
// trusted client's, the one every client sends) through its provider
// decoders unless an engine claims the key type; their set-up costs each
// connection about half a millisecond and the first one several. Claiming EC
// keys with OpenSSL's own built-in EC method runs the same EC code without
// that set-up; every check of the certificates and signatures stays OpenSSL's.
const int kEcKeyTypes[] = {EVP_PKEY_EC};

int EcKeyMethods(ENGINE*, EVP_PKEY_METHOD** method, const int** types, int type) {
  if (method == nullptr) {
    *types = kEcKeyTypes;
    return 1;
  }
  *method = type == EVP_PKEY_EC ? const_cast<EVP_PKEY_METHOD*>(EVP_PKEY_meth_find(EVP_PKEY_EC)) : nullptr;
  return *method != nullptr ? 1 : 0;
}

bool KeyEngineAdded() {
  static const bool added = [] {
    ENGINE* engine = ENGINE_new();
    if (engine == nullptr) return false;
    const bool ok = ENGINE_set_id(engine, kEngineId) == 1 &&
                    ENGINE_set_name(engine, "the provider's own TLS key") == 1 &&
                    ENGINE_set_load_privkey_function(engine, TakeKey) == 1 &&
                    ENGINE_set_pkey_meths(engine, EcKeyMethods) == 1 && ENGINE_add(engine) == 1 &&
                    ENGINE_register_pkey_meths(engine) == 1;
    ENGINE_free(engine);  // the list keeps its own reference
    return ok;
  }();
  return added;
}

// The SEC 1 key of our PEM, read by the EC key interface alone.
Pkey ReadEcKey(std::string_view key_pem) {
  Bio in(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  char* type = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!in || PEM_read_bio(in.get(), &type, &header, &data, &len) != 1) return nullptr;
  Pkey key;
  if (std::string_view(type) == "EC PRIVATE KEY") {
    const unsigned char* p = data;
    EC_KEY* ec = d2i_ECPrivateKey(nullptr, &p, len);
    key.reset(ec != nullptr ? EVP_PKEY_new() : nullptr);
    // On success the key owns ec.
    if (!key || EVP_PKEY_assign_EC_KEY(key.get(), ec) != 1) {
      key.reset();
      EC_KEY_free(ec);
    }
  }
  OPENSSL_free(type);
  OPENSSL_free(header);
  OPENSSL_clear_free(data, static_cast<size_t>(len));
  return key;
}

// --- the algorithms served -------------------------------------------------------------------

// OpenSSL 3.0 builds a method for every algorithm of an operation the first
// time anything fetches one of them. gRPC's TLS context, made after the
// handshake line, fetches every cipher the cipher suites could name, and the
// TLS handshake then fetches key exchanges, KDFs and MACs; that way over a
// hundred methods are built for a handful that TLS uses. A provider of ours,
// made of the default provider itself, offers for these operations only what
// TLS 1.2 and 1.3 need with gRPC's cipher suites, our P-256 key, Terraform's
// P-521 certificate (and an RSA one), and passes every other operation on as
// the default provider has it. Nothing else in the process uses them.
struct Offered {
  int operation;
  std::vector<const char*> names;  // any of an algorithm's names
};

const Offered kOffered[] = {
    // AES-256-CBC seals the session tickets of TLS 1.2.
    {OSSL_OP_CIPHER, {"AES-128-GCM", "AES-256-GCM", "ChaCha20-Poly1305", "AES-256-CBC"}},
    {OSSL_OP_DIGEST, {"SHA1", "SHA2-224", "SHA2-256", "SHA2-384", "SHA2-512"}},
    {OSSL_OP_MAC, {"HMAC"}},
    {OSSL_OP_KDF, {"HKDF", "TLS13-KDF", "TLS1-PRF"}},
    {OSSL_OP_KEYMGMT, {"EC", "X25519", "RSA", "RSA-PSS"}},
    {OSSL_OP_KEYEXCH, {"ECDH", "X25519"}},
    {OSSL_OP_SIGNATURE, {"ECDSA", "RSA"}},
};

bool NamedAmong(std::string_view names, const std::vector<const char*>& wanted) {
  while (true) {
    const size_t colon = names.find(':');
    const std::string_view name = names.substr(0, colon);
    for (const char* w : wanted)
      if (std::strlen(w) == name.size() && strncasecmp(w, name.data(), name.size()) == 0) return true;
    if (colon == std::string_view::npos) return false;
    names.remove_prefix(colon + 1);
  }
}

OSSL_FUNC_provider_query_operation_fn* default_query = nullptr;
std::array<std::vector<OSSL_ALGORITHM>, std::size(kOffered)> offered;  // each ends with an empty entry
std::vector<OSSL_DISPATCH> served_dispatch;

const OSSL_ALGORITHM* QueryOffered(void* provctx, int operation, int* no_cache) {
  for (size_t i = 0; i < std::size(kOffered); ++i) {
    if (kOffered[i].operation != operation) continue;
    *no_cache = 0;
    return offered[i].data();
  }
  return default_query(provctx, operation, no_cache);
}

// Called once, when the provider loads; the tables are fixed from then on.
int InitTlsProvider(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
                    void** provctx) {
  const OSSL_DISPATCH* served = nullptr;
  if (ossl_default_provider_init(handle, in, &served, provctx) != 1) return 0;
  OSSL_FUNC_provider_teardown_fn* teardown = nullptr;
  served_dispatch.clear();
  for (; served->function_id != 0; ++served) {
    if (served->function_id == OSSL_FUNC_PROVIDER_QUERY_OPERATION) {
      default_query = OSSL_FUNC_provider_query_operation(served);
      served_dispatch.push_back({served->function_id, reinterpret_cast<void (*)()>(QueryOffered)});
    } else {
      if (served->function_id == OSSL_FUNC_PROVIDER_TEARDOWN) teardown = OSSL_FUNC_provider_teardown(served);
      served_dispatch.push_back(*served);
    }
  }
  served_dispatch.push_back({0, nullptr});
  for (size_t i = 0; default_query != nullptr && i < std::size(kOffered); ++i) {
    int no_cache = 0;
    offered[i].clear();
    const OSSL_ALGORITHM* all = default_query(*provctx, kOffered[i].operation, &no_cache);
    for (; all != nullptr && all->algorithm_names != nullptr; ++all)
      if (NamedAmong(all->algorithm_names, kOffered[i].names)) offered[i].push_back(*all);
    offered[i].push_back({nullptr, nullptr, nullptr, nullptr});
  }
  if (default_query == nullptr) {
    if (teardown != nullptr) teardown(*provctx);
    return 0;
  }
  *out = served_dispatch.data();
  return 1;
}

}  // namespace

bool ServeTlsAlgorithmsOnly() {
  if (ossl_default_provider_init == nullptr) return false;
  constexpr char kName[] = "quern-tls";
  return OSSL_PROVIDER_add_builtin(nullptr, kName, InitTlsProvider) == 1 &&
         OSSL_PROVIDER_load(nullptr, kName) != nullptr;
}

std::string GrpcPrivateKey(std::string_view key_pem) {
  Pkey key = ReadEcKey(key_pem);
  if (!key || !KeyEngineAdded()) {
    ERR_clear_error();
    return std::string(key_pem);
  }
  std::lock_guard<std::mutex> lock(handed_key_mu);
  EVP_PKEY_free(std::exchange(handed_key, key.release()));
  return std::string("engine:") + kEngineId + ":" + kKeyId;
}

void FinishGrpcKeyLoads() {
  std::lock_guard<std::mutex> lock(handed_key_mu);
  if (unfinished_loads == 0) return;
  ENGINE* engine = ENGINE_by_id(kEngineId);
  if (engine == nullptr) return;
  for (; unfinished_loads > 0; --unfinished_loads) ENGINE_finish(engine);
  ENGINE_free(engine);
}

std::string Base64NoPadding(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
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

void PrepareOpenSsl() {
  // Where it cannot load, the default provider is loaded on first use as before.
  if (!ServeTlsAlgorithmsOnly()) ERR_clear_error();
  // The default CTR-DRBG builds every cipher of the provider on first use,
  // which alone costs a millisecond before the handshake; the SHA-256 hash
  // DRBG (same standard, same strength) needs only the digests.
  RAND_set_DRBG_type(nullptr, "HASH-DRBG", nullptr, nullptr, "SHA256");
  // Terraform's client keeps no session cache, so a ticket would never be
  // used; making the two that TLS 1.3 sends by default costs the first
  // answer a decoding of the client's certificate and a cipher set-up. gRPC
  // makes its contexts itself: OpenSSL's defaults for every context are the
  // one place to say so.
  static constexpr char kDefaults[] =
      "openssl_conf = quern\n[quern]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\nNumTickets = 0\n";
  OPENSSL_load_builtin_modules();
  CONF* conf = NCONF_new_ex(nullptr, nullptr);
  Bio in(BIO_new_mem_buf(kDefaults, sizeof kDefaults - 1));
  long error_line = 0;
  if (conf != nullptr && in && NCONF_load_bio(conf, in.get(), &error_line) == 1)
    CONF_modules_load(conf, nullptr, 0);
  NCONF_free(conf);
}

support::Result<ServerIdentity> GenerateServerIdentity() {
  using R = support::Result<ServerIdentity>;
  EcKey key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  if (!key || EC_KEY_generate_key(key.get()) != 1) return R::Error("generating the server key failed");
  const EC_GROUP* group = EC_KEY_get0_group(key.get());
  unsigned char point[65];
  if (EC_POINT_point2oct(group, EC_KEY_get0_public_key(key.get()), POINT_CONVERSION_UNCOMPRESSED, point,
                         sizeof point, nullptr) != sizeof point)
    return R::Error("encoding the server key failed");
  const std::string public_point(reinterpret_cast<char*>(point), sizeof point);

  // A positive serial of 16 bytes whose first byte keeps the DER minimal.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return R::Error("no randomness for the certificate serial");
  serial[0] = static_cast<unsigned char>((serial[0] & 0x3F) | 0x40);

  // Valid from 30 seconds ago, so that a client clock a little behind still accepts it, for 30 years.
  const time_t now = time(nullptr);
  const std::string algorithm = Seq(kOidEcdsaSha256);
  const std::string spki =
      Seq(Seq(std::string(kOidEcPublicKey) + std::string(kOidPrime256v1)) + Bits(public_point));
  const std::string tbs =
      Seq(Tlv(0xa0, Tlv(0x02, "\x02"sv)) +
          Tlv(0x02, std::string_view(reinterpret_cast<char*>(serial), sizeof serial)) + algorithm + Name() +
          Seq(Time(now - 30) + Time(now + 262980L * 3600)) + Name() + spki + Extensions());

  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size(), digest);
  EcSig sig(ECDSA_do_sign(digest, sizeof digest, key.get()));
  unsigned char* sig_der = nullptr;
  const int sig_len = sig ? i2d_ECDSA_SIG(sig.get(), &sig_der) : -1;
  if (sig_len <= 0) return R::Error("signing the server certificate failed");
  const std::string signature(reinterpret_cast<char*>(sig_der), static_cast<size_t>(sig_len));
  OPENSSL_free(sig_der);
  const std::string cert = Seq(tbs + algorithm + Bits(signature));

  // SEC 1 private key: version 1, the scalar, the curve, the public point.
  const std::string private_key =
      Seq(Tlv(0x02, "\x01"sv) + Octets(BignumBytes(EC_KEY_get0_private_key(key.get()), 32)) +
          Tlv(0xa0, kOidPrime256v1) + Tlv(0xa1, Bits(public_point)));

  ServerIdentity identity;
  identity.cert_pem = Pem("CERTIFICATE", cert);
  identity.key_pem = Pem("EC PRIVATE KEY", private_key);
  identity.cert_der_base64 = Base64NoPadding(cert);
  OPENSSL_cleanse(const_cast<char*>(private_key.data()), private_key.size());
  return identity;
}

std::string ClientCertificates(std::string_view pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) return {};
  std::string out;
  // Go's AppendCertsFromPEM skips blocks that do not parse and keeps the rest.
  while (true) {
    char* type = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &type, &header, &data, &len) != 1) break;
    const std::string_view der(reinterpret_cast<char*>(data), static_cast<size_t>(len));
    if (std::string_view(type) == "CERTIFICATE" && header != nullptr && header[0] == '\0' &&
        CertificateShaped(der))
      out += Pem("CERTIFICATE", der);
    OPENSSL_free(type);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();  // the end of the text leaves a "no start line" behind
  return out;
}

}  // namespace plugin::tls
