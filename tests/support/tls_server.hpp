#pragma once
// A loopback HTTPS server for tests: a throw-away self-signed certificate for
// 127.0.0.1 is made on start, and the client trusts exactly that file.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace halvexa::testing {

// Writes a fresh self-signed certificate (for 127.0.0.1 and localhost) and its
// key as PEM files; false when OpenSSL fails.
bool write_self_signed_certificate(const std::filesystem::path& cert_file,
                                   const std::filesystem::path& key_file);

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Register handlers before start().
  httplib::SSLServer& server() { return *server_; }
  // Binds a free loopback port and serves on a thread.
  void start();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  const std::filesystem::path& cert_file() const { return cert_; }

 private:
  TempDir dir_;
  std::filesystem::path cert_;
  std::filesystem::path key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace halvexa::testing
