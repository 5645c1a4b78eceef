/*
 * Gives tests an HTTPS server on the loopback address with a certificate made on the spot. The
 * constructor writes the certificate and key into its folder and loads the server from them,
 * start() picks a free port and serves from a thread, and the destructor stops and joins it.
 * base_url() holds the real port once start() has run.
 */
#include "support/tls_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace halvexa::testing {
namespace {

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here, as it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext() stores a copy, so this one is freed either way.
  X509_EXTENSION_free(ext);
  return ok;
}

bool write_pem(const std::filesystem::path& file, auto writer) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  bool ok = writer(f);
  // fclose() comes first so the file is closed even after a failed write; it also reports errors
  // from flushing.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool write_self_signed_certificate(const std::filesystem::path& cert_file,
                                   const std::filesystem::path& key_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return false;
  X509* cert = X509_new();
  bool ok = cert != nullptr;
  if (ok) {
    // Versions count from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starts an hour back, so a slightly slow clock still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // Signing comes last because it covers the names, dates and extensions set above.
    ok = add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         add_extension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
         X509_sign(cert, key, EVP_sha256()) > 0;
  }
  ok = ok && write_pem(cert_file, [&](FILE* f) { return PEM_write_X509(f, cert) == 1; }) &&
       write_pem(key_file, [&](FILE* f) {
         return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
       });
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

TlsServer::TlsServer() : cert_(dir_ / "cert.pem"), key_(dir_ / "key.pem") {
  write_self_signed_certificate(cert_, key_);
  server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
}

TlsServer::~TlsServer() {
  // stop() ends the blocking listen in the thread; without it join() would wait forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void TlsServer::start() {
  // Binding before the thread starts makes port_ known to the caller.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

std::string TlsServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

}  // namespace halvexa::testing
