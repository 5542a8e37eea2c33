#define OPENSSL_SUPPRESS_DEPRECATED  // gRPC takes keys from engines

#include "plugin/tls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/engine.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace plugin::tls {
namespace {

std::string Decode(const std::string& b64) {
  std::string padded = b64 + std::string((4 - b64.size() % 4) % 4, '=');
  std::string out(padded.size(), '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  EXPECT_GE(n, 0);
  out.resize(static_cast<size_t>(n) - (padded.size() - b64.size()));
  return out;
}

TEST(Base64, StandardAlphabetWithoutPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64NoPadding(in), out);
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

TEST(ServerIdentity, ACertificateGoAcceptsForLocalhost) {
  const auto identity = GenerateServerIdentity();
  ASSERT_TRUE(identity.ok()) << identity.error();
  const ServerIdentity& id = identity.value();
  EXPECT_EQ(id.cert_der_base64.find('='), std::string::npos);

  const std::string der = Decode(id.cert_der_base64);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(cert);

  // The PEM and the DER in the handshake are the same certificate, and the key belongs to it.
  BIO* bio = BIO_new_mem_buf(id.cert_pem.data(), static_cast<int>(id.cert_pem.size()));
  std::unique_ptr<X509, X509Free> from_pem(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_TRUE(from_pem);
  EXPECT_EQ(X509_cmp(cert.get(), from_pem.get()), 0);
  bio = BIO_new_mem_buf(id.key_pem.data(), static_cast<int>(id.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(cert.get(), key), 1);
  EVP_PKEY_free(key);

  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_purpose(cert.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
  EXPECT_EQ(X509_check_purpose(cert.get(), X509_PURPOSE_SSL_CLIENT, 0), 1);
  time_t now = time(nullptr);
  time_t a_bit_ago = now - 20;
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert.get()), &a_bit_ago), 0);
  time_t in_29_years = now + 29L * 365 * 86400;
  EXPECT_GT(X509_cmp_time(X509_get0_notAfter(cert.get()), &in_29_years), 0);
  EVP_PKEY* pub = X509_get0_pubkey(cert.get());
  EXPECT_EQ(X509_verify(cert.get(), pub), 1);

  // Fresh each time.
  EXPECT_NE(GenerateServerIdentity().value().cert_der_base64, id.cert_der_base64);
}

// Serving draws from the kernel; certificates made then still verify, and a
// request beyond what one getrandom call returns is filled whole.
TEST(PrepareOpenSsl, RandomNumbersComeFromTheKernel) {
  PrepareOpenSsl();
  EXPECT_NE(RAND_get_rand_method(), RAND_OpenSSL());
  EXPECT_EQ(RAND_status(), 1);
  std::string big(64 << 20, '\0');
  ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(big.data()), static_cast<int>(big.size())), 1);
  // The last mebibyte was written: all zero by chance is out of the question.
  EXPECT_NE(big.find_first_not_of('\0', big.size() - (1 << 20)), std::string::npos);

  const ServerIdentity id = GenerateServerIdentity().value();
  const std::string der = Decode(id.cert_der_base64);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);
  EXPECT_NE(GenerateServerIdentity().value().cert_der_base64, id.cert_der_base64);
}

TEST(ClientCertificates, KeepsWhatParsesLikeGo) {
  const std::string good = GenerateServerIdentity().value().cert_pem;
  EXPECT_EQ(ClientCertificates(""), "");
  EXPECT_EQ(ClientCertificates("not pem at all"), "");
  EXPECT_EQ(ClientCertificates("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"), "");
  EXPECT_EQ(ClientCertificates(good), good);
  const std::string key_block = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::string broken = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(ClientCertificates(key_block + broken + "text between\n" + good), good);
  // A whole certificate cut short, and one with bytes after its end.
  const ServerIdentity fresh = GenerateServerIdentity().value();
  const std::string der = Decode(fresh.cert_der_base64);
  const auto block = [](const std::string& bytes) {
    return "-----BEGIN CERTIFICATE-----\n" + Base64NoPadding(bytes) +
           std::string((3 - bytes.size() % 3) % 3, '=') + "\n-----END CERTIFICATE-----\n";
  };
  EXPECT_EQ(ClientCertificates(block(der.substr(0, der.size() - 10))), "");
  EXPECT_EQ(ClientCertificates(block(der + "\x05\x00")), "");
  EXPECT_EQ(ClientCertificates(block(der)), fresh.cert_pem) << "a valid block is kept, in 64-column lines";
  const std::string other = GenerateServerIdentity().value().cert_pem;
  EXPECT_EQ(ClientCertificates(good + other), good + other);
}

EVP_PKEY* LoadFromEngine(const std::string& reference) {
  const std::string prefix = "engine:";
  if (reference.rfind(prefix, 0) != 0) return nullptr;
  const size_t colon = reference.find(':', prefix.size());
  ENGINE* engine = ENGINE_by_id(reference.substr(prefix.size(), colon - prefix.size()).c_str());
  if (engine == nullptr || ENGINE_init(engine) != 1) return nullptr;
  EVP_PKEY* key = ENGINE_load_private_key(engine, reference.substr(colon + 1).c_str(), nullptr, nullptr);
  ENGINE_finish(engine);
  ENGINE_free(engine);
  return key;
}

// gRPC loads an engine key with ENGINE_by_id and ENGINE_load_private_key, as here.
TEST(GrpcPrivateKey, HandsOurKeyOverOnceThroughAnEngine) {
  const ServerIdentity id = GenerateServerIdentity().value();
  const std::string reference = GrpcPrivateKey(id.key_pem);
  ASSERT_EQ(reference.rfind("engine:", 0), 0U) << "no key text in the reference";
  EXPECT_EQ(reference.find("PRIVATE"), std::string::npos);

  BIO* bio = BIO_new_mem_buf(id.cert_pem.data(), static_cast<int>(id.cert_pem.size()));
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_TRUE(cert);
  EVP_PKEY* key = LoadFromEngine(reference);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(cert.get(), key), 1);
  EVP_PKEY_free(key);
  EXPECT_EQ(LoadFromEngine(reference), nullptr) << "taken once";

  // A newer key replaces one nobody took.
  const ServerIdentity first = GenerateServerIdentity().value();
  const ServerIdentity second = GenerateServerIdentity().value();
  GrpcPrivateKey(first.key_pem);
  bio = BIO_new_mem_buf(second.cert_pem.data(), static_cast<int>(second.cert_pem.size()));
  std::unique_ptr<X509, X509Free> second_cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  key = LoadFromEngine(GrpcPrivateKey(second.key_pem));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(second_cert.get(), key), 1);
  EVP_PKEY_free(key);
}

TEST(GrpcPrivateKey, OtherTextIsPassedOnForGrpcToRead) {
  const std::string cases[] = {
      "",
      "not pem at all",
      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
      "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n",
  };
  for (const std::string& text : cases) EXPECT_EQ(GrpcPrivateKey(text), text);
}

}  // namespace
}  // namespace plugin::tls
