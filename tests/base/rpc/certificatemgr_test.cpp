#define OPENSSL_SUPPRESS_DEPRECATED

#include "base/rpc/certificatemgr.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <ctime>
#include <memory>
#include <regex>
#include <string>

#include "base/famerror.h"
#include "tests/support/privateroot.h"

namespace apm {
namespace base {
namespace certificate {
namespace {

const char kServerCertificate[] = "/etc/kelvora/ecomm/srv_certificate.pem";
const char kServerTrustFile[] = "/etc/kelvora/server/trusted_certificates.cfg";
const char kCommonName[] = "kelvora.ecomm@host.example.com";

// One RSA 2048 key per test process for everything that does not test key making.
CPrivateKey& SharedKey() {
  static CPrivateKey* key = [] {
    CertificateManager manager;  // allocator set-up first, as in the daemon
    auto* made = new CPrivateKey;
    EXPECT_TRUE(made->create(2048));
    return made;
  }();
  return *key;
}

int ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mode & 07777;
}

struct BioCloser {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
typedef std::unique_ptr<BIO, BioCloser> BioPtr;

// Writes the PEM blocks of `key` and `cert` to `path` in the order given.
void WritePem(const std::string& path, const CPrivateKey* key, const CX509* cert, bool certFirst = false) {
  BioPtr bio(BIO_new_file(path.c_str(), "w"));
  ASSERT_TRUE(bio);
  if (certFirst && cert) {
    ASSERT_TRUE(cert->write(bio.get()));
  }
  if (key) {
    ASSERT_TRUE(key->write(bio.get()));
  }
  if (!certFirst && cert) {
    ASSERT_TRUE(cert->write(bio.get()));
  }
}

// The certificate of a file written by CreateSelfSignedCertificate (behind the key).
void ReadBack(const std::string& path, CPrivateKey& key, CX509& cert) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  ASSERT_TRUE(bio);
  ASSERT_TRUE(key.read(bio.get()));
  ASSERT_TRUE(cert.read(bio.get()));
}

std::string ExtensionText(X509_EXTENSION* extension) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (X509V3_EXT_print(bio.get(), extension, 0, 0) != 1) return "<unprintable>";
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, length);
}

std::string NameEntry(X509_NAME* name, int index, int* nid) {
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  *nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
}

// A self-signed test certificate (EC P-256, CN "golden") and its SHA-256 digest.
const char kGoldenCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBeDCCAR2gAwIBAgIUECfGUA2eJG1LTU9vmOIUsFX+PzYwCgYIKoZIzj0EAwIw\n"
    "ETEPMA0GA1UEAwwGZ29sZGVuMB4XDTI2MTEyMjEwMzUzM1oXDTI2MTEyMzEwMzUz\n"
    "M1owETEPMA0GA1UEAwwGZ29sZGVuMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n"
    "1tcsoXNdxxwBP1p5FyIT2hNFJEjKkxwQIunPaQ6+KOzKfeVg4qkzF/EAMAPaNFxE\n"
    "czLDpdXh0n6VzPsTIfre7qNTMFEwHQYDVR0OBBYEFP5rIaWoqw++hr5Gnzl2l1uA\n"
    "ZaLNMB8GA1UdIwQYMBaAFP5rIaWoqw++hr5Gnzl2l1uAZaLNMA8GA1UdEwEB/wQF\n"
    "MAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhAIGGTa+q+5mX7ZlyAYdX1Njk1N/LCL1K\n"
    "xGEPvYlyXqOUAiEAtLjvNGqHqi8WQPLEG9FYe1W0pL1s7Rp4ctZpFbwUUKE=\n"
    "-----END CERTIFICATE-----\n";
const char kGoldenFingerprint[] =
    "fc:33:c1:4b:f9:d0:99:bb:ab:e0:54:73:b3:0d:b3:49:eb:17:a4:43:3a:1b:29:aa:2b:df:61:65:34:f3:88:e2";

class CertificateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { boost::filesystem::create_directories(root.Path("/etc/kelvora/ecomm")); }

  test::PrivateRoot root;
  CertificateManager manager;
};

TEST(COpenSSLWrapper, InitReplacesOpenSSLsOwnAllocatorBeforeItsFirstAllocation) {
  // Nothing in this process has used OpenSSL yet, so the allocator may still change.
  EXPECT_TRUE(COpenSSLWrapper::init());
  CRYPTO_malloc_fn mallocFunction = nullptr;
  CRYPTO_realloc_fn reallocFunction = nullptr;
  CRYPTO_free_fn freeFunction = nullptr;
  CRYPTO_get_mem_functions(&mallocFunction, &reallocFunction, &freeFunction);
  EXPECT_NE(mallocFunction, &CRYPTO_malloc);
  EXPECT_NE(reallocFunction, &CRYPTO_realloc);
  EXPECT_NE(freeFunction, &CRYPTO_free);
  void* block = OPENSSL_realloc(OPENSSL_malloc(16), 64);
  EXPECT_NE(block, nullptr);
  OPENSSL_free(block);
  COpenSSLWrapper::shutdown();
}

TEST_F(CertificateManagerTest, FirstStartCreatesFileWith0600AndTheFingerprintStaysTheSame) {
  const std::string path = root.Path(kServerCertificate);
  std::string cn = "unchanged", fingerprint = "unchanged";
  EXPECT_FALSE(manager.ValidateCertificate(path, cn, fingerprint));
  EXPECT_EQ(cn, "unchanged");
  EXPECT_EQ(fingerprint, "unchanged");

  std::string created;
  ASSERT_TRUE(manager.CreateSelfSignedCertificate(path, kCommonName, created));
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(created.size(), 95u);

  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(manager.ValidateCertificate(path, cn, fingerprint));
    EXPECT_EQ(cn, kCommonName);
    EXPECT_EQ(fingerprint, created);
  }

  // Key first, then certificate, both plain PEM.
  const std::string content = root.ReadFile(kServerCertificate);
  EXPECT_EQ(content.find("-----BEGIN PRIVATE KEY-----\n"), 0u);
  EXPECT_NE(content.find("-----BEGIN CERTIFICATE-----\n"), std::string::npos);
  EXPECT_EQ(content.find("ENCRYPTED"), std::string::npos);
  // Making and checking certificates never touches a trust file.
  EXPECT_FALSE(root.Exists(kServerTrustFile));
  EXPECT_FALSE(root.Exists("/etc/kelvora/ecomm/trusted_certificates.cfg"));
}

TEST_F(CertificateManagerTest, CreatedFileServesAsTlsCertificateAndRsaPrivateKey) {
  const std::string path = root.Path(kServerCertificate);
  std::string fingerprint;
  ASSERT_TRUE(manager.CreateSelfSignedCertificate(path, kCommonName, fingerprint));
  SSL_CTX* context = SSL_CTX_new(TLS_method());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_use_certificate_file(context, path.c_str(), SSL_FILETYPE_PEM), 1);
  EXPECT_EQ(SSL_CTX_use_RSAPrivateKey_file(context, path.c_str(), SSL_FILETYPE_PEM), 1);
  EXPECT_EQ(SSL_CTX_check_private_key(context), 1);
  SSL_CTX_free(context);
}

TEST_F(CertificateManagerTest, CreatedCertificateHasTheKelvoraSubjectExtensionsAndLifetime) {
  const std::string path = root.Path(kServerCertificate);
  std::string fingerprint;
  const time_t before = time(nullptr);
  ASSERT_TRUE(manager.CreateSelfSignedCertificate(path, kCommonName, fingerprint));
  const time_t after = time(nullptr);
  CPrivateKey key;
  CX509 cert;
  ReadBack(path, key, cert);
  X509* x509 = cert.get();

  // RSA 2048, exponent 65537.
  EVP_PKEY* publicKey = X509_get0_pubkey(x509);
  ASSERT_EQ(EVP_PKEY_get_base_id(publicKey), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(publicKey), 2048);
  const RSA* rsa = EVP_PKEY_get0_RSA(publicKey);
  const BIGNUM* exponent = nullptr;
  RSA_get0_key(rsa, nullptr, &exponent, nullptr);
  EXPECT_EQ(BN_get_word(exponent), 0x10001u);
  EXPECT_EQ(EVP_PKEY_eq(publicKey, key.get()), 1);

  EXPECT_EQ(X509_get_version(x509), 2);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x509)), 12345);

  // Valid from now for 7305 days.
  EXPECT_LE(X509_cmp_time(X509_get0_notBefore(x509), nullptr), 0);
  time_t lower = before - 1;
  time_t upper = after + 1;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x509), &lower), 1);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x509), &upper), -1);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x509), X509_get0_notAfter(x509)), 1);
  EXPECT_EQ(days, 7305);
  EXPECT_EQ(seconds, 0);

  // Subject C, OU, CN in that order; the issuer is the subject.
  X509_NAME* subject = X509_get_subject_name(x509);
  ASSERT_EQ(X509_NAME_entry_count(subject), 3);
  int nid = 0;
  EXPECT_EQ(NameEntry(subject, 0, &nid), "AT");
  EXPECT_EQ(nid, NID_countryName);
  EXPECT_EQ(NameEntry(subject, 1, &nid), "Norvanta kelvora");
  EXPECT_EQ(nid, NID_organizationalUnitName);
  EXPECT_EQ(NameEntry(subject, 2, &nid), kCommonName);
  EXPECT_EQ(nid, NID_commonName);
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(x509), subject), 0);

  // The extensions, in order.
  struct Expected {
    int nid;
    bool critical;
    const char* text;
  };
  const Expected expected[] = {
      {NID_basic_constraints, true, "CA:TRUE"},
      {NID_key_usage, true, "Digital Signature, Certificate Sign, CRL Sign"},
      {NID_ext_key_usage, false, "TLS Web Server Authentication, TLS Web Client Authentication"},
      {NID_subject_key_identifier, false, nullptr},
      {NID_netscape_cert_type, false, "SSL CA"},
      {NID_netscape_comment, false, "Self signed certificate for SSL connection"},
  };
  ASSERT_EQ(X509_get_ext_count(x509), 6);
  for (int i = 0; i < 6; ++i) {
    X509_EXTENSION* extension = X509_get_ext(x509, i);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(extension)), expected[i].nid) << i;
    EXPECT_EQ(X509_EXTENSION_get_critical(extension) == 1, expected[i].critical) << i;
    if (expected[i].text) {
      EXPECT_EQ(ExtensionText(extension), expected[i].text) << i;
    }
  }
  // The key identifier is the hash of the certificate's own key.
  const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(x509);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  ASSERT_EQ(X509_pubkey_digest(x509, EVP_sha1(), digest, &digestLength), 1);
  ASSERT_NE(keyId, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(keyId)), ASN1_STRING_length(keyId)),
            std::string(reinterpret_cast<const char*>(digest), digestLength));

  // Self-signed with SHA-256.
  EXPECT_EQ(X509_get_signature_nid(x509), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(x509, publicKey), 1);

  std::string fromFile;
  EXPECT_TRUE(cert.get_fingerprint(fromFile));
  EXPECT_EQ(fromFile, fingerprint);
}

TEST_F(CertificateManagerTest, CreateNarrowsAnExistingReadableFileTo0600) {
  const std::string path = root.Path(kServerCertificate);
  root.WriteFile(kServerCertificate, "old content\n");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  const mode_t previous = umask(0);
  std::string fingerprint;
  const bool created = manager.CreateSelfSignedCertificate(path, kCommonName, fingerprint);
  umask(previous);
  ASSERT_TRUE(created);
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(root.ReadFile(kServerCertificate).find("old content"), std::string::npos);
}

TEST_F(CertificateManagerTest, CreateFailsWhenTheFileCannotBeOpened) {
  std::string fingerprint = "unchanged";
  EXPECT_FALSE(manager.CreateSelfSignedCertificate(root.Path("/etc/kelvora/missing/cert.pem"), kCommonName,
                                                   fingerprint));
  EXPECT_FALSE(root.Exists("/etc/kelvora/missing"));
}

TEST_F(CertificateManagerTest, KeyWithoutCertificateCountsInvalidAndIsOverwritten) {
  const std::string path = root.Path(kServerCertificate);
  WritePem(path, &SharedKey(), nullptr);
  std::string cn = "stale", fingerprint = "stale";
  EXPECT_FALSE(manager.ValidateCertificate(path, cn, fingerprint));
  EXPECT_EQ(cn, "");
  EXPECT_EQ(fingerprint, "");

  std::string created;
  ASSERT_TRUE(manager.CreateSelfSignedCertificate(path, kCommonName, created));
  EXPECT_TRUE(manager.ValidateCertificate(path, cn, fingerprint));
  EXPECT_EQ(fingerprint, created);
  // The old key is gone: a new one was made.
  CPrivateKey key;
  CX509 cert;
  ReadBack(path, key, cert);
  EXPECT_NE(EVP_PKEY_eq(key.get(), SharedKey().get()), 1);
}

TEST_F(CertificateManagerTest, CertificateBeforeKeyCountsInvalid) {
  CX509 cert;
  ASSERT_TRUE(cert.mkcert(SharedKey(), 12345, 1, "reversed"));
  const std::string path = root.Path(kServerCertificate);
  WritePem(path, &SharedKey(), &cert, true);
  std::string cn, fingerprint;
  EXPECT_FALSE(manager.ValidateCertificate(path, cn, fingerprint));
  EXPECT_EQ(cn, "");
  EXPECT_EQ(fingerprint, "");
}

TEST_F(CertificateManagerTest, ExpiredCertificateCountsValid) {
  CX509 cert;
  ASSERT_TRUE(cert.mkcert(SharedKey(), 12345, -1, "expired"));
  EXPECT_LT(X509_cmp_time(X509_get0_notAfter(cert.get()), nullptr), 0);
  const std::string path = root.Path(kServerCertificate);
  WritePem(path, &SharedKey(), &cert);
  std::string cn, fingerprint;
  EXPECT_TRUE(manager.ValidateCertificate(path, cn, fingerprint));
  EXPECT_EQ(cn, "expired");
  std::string expected;
  ASSERT_TRUE(cert.get_fingerprint(expected));
  EXPECT_EQ(fingerprint, expected);
}

TEST_F(CertificateManagerTest, KeyThatDoesNotBelongToTheCertificateStillCountsValid) {
  CPrivateKey otherKey;
  ASSERT_TRUE(otherKey.create(1024));
  CX509 cert;
  ASSERT_TRUE(cert.mkcert(SharedKey(), 12345, 1, "mismatch"));
  const std::string path = root.Path(kServerCertificate);
  WritePem(path, &otherKey, &cert);
  std::string cn, fingerprint;
  EXPECT_TRUE(manager.ValidateCertificate(path, cn, fingerprint));
  EXPECT_EQ(cn, "mismatch");
}

TEST(CX509, CertificateWithTwoCommonNamesGivesThemJoinedByCommaBlank) {
  X509* x509 = X509_new();
  ASSERT_NE(x509, nullptr);
  X509_NAME* name = X509_get_subject_name(x509);
  const unsigned char first[] = "a";
  const unsigned char unit[] = "unit";
  const unsigned char second[] = "b";
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, first, -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, unit, -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, second, -1, -1, 0);
  std::string cn = "previous";
  EXPECT_TRUE(CX509::get_cn(x509, cn));
  EXPECT_EQ(cn, "a, b");
  X509_free(x509);
}

TEST(CX509, CommonNameComesBackInUtf8) {
  X509* x509 = X509_new();
  ASSERT_NE(x509, nullptr);
  const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e";
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(utf8.c_str()), -1, -1, 0);
  std::string cn;
  EXPECT_TRUE(CX509::get_cn(x509, cn));
  EXPECT_EQ(cn, utf8);
  X509_free(x509);
}

TEST(CX509, SubjectWithoutCommonNameGivesEmptyText) {
  X509* x509 = X509_new();
  ASSERT_NE(x509, nullptr);
  std::string cn = "previous";
  EXPECT_TRUE(CX509::get_cn(x509, cn));
  EXPECT_EQ(cn, "");
  X509_free(x509);
}

TEST(CX509, FingerprintIsSha256AsLowerCaseHexPairsJoinedByColons) {
  BioPtr bio(BIO_new_mem_buf(kGoldenCertificate, -1));
  CX509 cert;
  ASSERT_TRUE(cert.read(bio.get()));
  std::string fingerprint = "previous";
  ASSERT_TRUE(cert.get_fingerprint(fingerprint));
  EXPECT_EQ(fingerprint, kGoldenFingerprint);
  EXPECT_EQ(fingerprint.size(), 95u);
  EXPECT_TRUE(std::regex_match(fingerprint, std::regex("([0-9a-f]{2}:){31}[0-9a-f]{2}")));
  std::string viaStatic;
  EXPECT_TRUE(CX509::get_fingerprint(cert.get(), viaStatic));
  EXPECT_EQ(viaStatic, fingerprint);
  std::string cn;
  EXPECT_TRUE(cert.get_cn(cn));
  EXPECT_EQ(cn, "golden");
}

TEST(CX509, MissingCertificateGivesEmptyResultsWithoutReachingOpenSSL) {
  CX509 empty;
  std::string cn = "previous", fingerprint = "previous";
  EXPECT_FALSE(empty.get_cn(cn));
  EXPECT_FALSE(empty.get_fingerprint(fingerprint));
  EXPECT_EQ(cn, "");
  EXPECT_EQ(fingerprint, "");
  cn = fingerprint = "previous";
  EXPECT_FALSE(CX509::get_cn(nullptr, cn));
  EXPECT_FALSE(CX509::get_fingerprint(nullptr, fingerprint));
  EXPECT_EQ(cn, "");
  EXPECT_EQ(fingerprint, "");
  EXPECT_FALSE(empty.add_ext(NID_netscape_comment, "text"));
  BioPtr bio(BIO_new(BIO_s_mem()));
  EXPECT_FALSE(empty.write(bio.get()));
  EXPECT_FALSE(empty.read(nullptr));

  CPrivateKey noKey;
  EXPECT_FALSE(noKey.write(bio.get()));
  EXPECT_FALSE(noKey.read(nullptr));
  EXPECT_FALSE(empty.mkcert(noKey, 12345, 1, "nobody"));
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_EQ(BIO_ctrl_pending(bio.get()), 0u);
}

TEST(CX509, AddExtAppendsBehindTheMadeExtensions) {
  CX509 cert;
  ASSERT_TRUE(cert.mkcert(SharedKey(), 12345, 1, "extended"));
  ASSERT_TRUE(cert.add_ext(NID_netscape_comment, "second comment"));
  ASSERT_EQ(X509_get_ext_count(cert.get()), 7);
  EXPECT_EQ(ExtensionText(X509_get_ext(cert.get(), 6)), "second comment");
  EXPECT_FALSE(cert.add_ext(NID_basic_constraints, "not a constraint"));
}

TEST(CX509, KeyThatCannotSignWithSha256ReportsCannotSignCertificate) {
  // An Ed25519 key signs only without a separate digest.
  EVP_PKEY* edKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(edKey, nullptr);
  BioPtr pem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_PrivateKey(pem.get(), edKey, nullptr, nullptr, 0, nullptr, nullptr), 1);
  EVP_PKEY_free(edKey);
  CPrivateKey key;
  ASSERT_TRUE(key.read(pem.get()));

  CX509 cert;
  ASSERT_TRUE(cert.mkcert(SharedKey(), 12345, 1, "kept"));
  FamError error(true);
  EXPECT_FALSE(cert.mkcert(key, 12345, 1, "unsigned"));
  EXPECT_EQ(static_cast<unsigned int>(error.code), 0x80004005u);
  EXPECT_EQ(error.message, "cannot sign certificate");
  std::string cn;
  EXPECT_TRUE(cert.get_cn(cn));
  EXPECT_EQ(cn, "kept");
}

TEST(CPrivateKey, KeyRoundTripsThroughUnencryptedPem) {
  BioPtr pem(BIO_new(BIO_s_mem()));
  ASSERT_TRUE(SharedKey().write(pem.get()));
  CPrivateKey copy;
  ASSERT_TRUE(copy.read(pem.get()));
  EXPECT_EQ(EVP_PKEY_eq(copy.get(), SharedKey().get()), 1);
  EXPECT_FALSE(copy.read(pem.get()));  // nothing left: the key held stays
  EXPECT_NE(copy.get(), nullptr);
}

TEST(CPrivateKey, EncryptedKeyIsRefusedWithoutAPrompt) {
  BioPtr pem(BIO_new(BIO_s_mem()));
  const char passphrase[] = "secret";
  ASSERT_EQ(PEM_write_bio_PrivateKey(pem.get(), SharedKey().get(), EVP_aes_128_cbc(),
                                     reinterpret_cast<const unsigned char*>(passphrase), 6, nullptr, nullptr),
            1);
  CPrivateKey key;
  EXPECT_FALSE(key.read(pem.get()));
  EXPECT_EQ(key.get(), nullptr);
}

TEST_F(CertificateManagerTest, FingerprintGoesToTheServiceTrustFileOnlyWhenAskedEachAfterAnEmptyLine) {
  boost::filesystem::remove_all(root.Path("/etc/kelvora"));
  const mode_t previous = umask(0);
  EXPECT_TRUE(manager.WriteFingerprintForService("server", "aa:bb", "first"));
  EXPECT_TRUE(manager.WriteFingerprintForService("server", "cc:dd", "second"));
  umask(previous);
  EXPECT_EQ(root.ReadFile(kServerTrustFile), "\naa:bb first\n\ncc:dd second\n");
  EXPECT_EQ(ModeOf(root.Path(kServerTrustFile)), 0660);
  EXPECT_EQ(ModeOf(root.Path("/etc/kelvora/server")), 0770);
  EXPECT_EQ(ModeOf(root.Path("/etc/kelvora")), 0770);
  // The daemon's own list is another file.
  EXPECT_FALSE(root.Exists("/etc/kelvora/ecomm/trusted_certificates.cfg"));
}

TEST_F(CertificateManagerTest, FingerprintIsAppendedBehindExistingEntries) {
  root.WriteFile(kServerTrustFile, "11:22 old\n");
  EXPECT_TRUE(manager.WriteFingerprintForService("server", "33:44", "new"));
  EXPECT_EQ(root.ReadFile(kServerTrustFile), "11:22 old\n\n33:44 new\n");
}

TEST_F(CertificateManagerTest, TrustFileThatCannotBeOpenedGivesTheSystemError) {
  boost::filesystem::create_directories(root.Path(kServerTrustFile));  // a directory in its place
  FamError error(true);
  EXPECT_FALSE(manager.WriteFingerprintForService("server", "aa:bb", "cn"));
  EXPECT_EQ(static_cast<unsigned int>(error.code), 0x80070000u + EISDIR);
}

TEST(CertificateManager, DhGroupIsA2048BitPrimeWithGenerator2AndNewOnEachCall) {
  DH* first = CertificateManager::get_dh2048();
  DH* second = CertificateManager::get_dh2048();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  const BIGNUM* prime = nullptr;
  const BIGNUM* generator = nullptr;
  DH_get0_pqg(first, &prime, nullptr, &generator);
  EXPECT_EQ(BN_num_bits(prime), 2048);
  EXPECT_EQ(BN_num_bytes(prime), 256);
  EXPECT_EQ(BN_get_word(generator), 2u);
  const BIGNUM* secondPrime = nullptr;
  DH_get0_pqg(second, &secondPrime, nullptr, nullptr);
  EXPECT_EQ(BN_cmp(prime, secondPrime), 0);

  SSL_CTX* context = SSL_CTX_new(TLS_method());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_set_tmp_dh(context, first), 1);
  SSL_CTX_free(context);
  DH_free(first);
  DH_free(second);
}

}  // namespace
}  // namespace certificate
}  // namespace base
}  // namespace apm
