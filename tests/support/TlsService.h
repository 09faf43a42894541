#pragma once

// Real TLS on 127.0.0.1 for the tests: a self-signed certificate made with OpenSSL, and an HTTPS
// service that presents it. A fetch trusts it through CurlFetch::Options::caFile.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace testsupport {

// A self-signed certificate for 127.0.0.1, written as PEM files into a temporary folder.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate() {
    char dir[] = "/tmp/quorvel-tls-XXXXXX";
    if (!::mkdtemp(dir)) return;
    m_dir = dir;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key && cert) {
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      X509_set_version(cert, 2);
      X509_gmtime_adj(X509_getm_notBefore(cert), -60);
      X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
      X509_set_pubkey(cert, key);
      X509_NAME* name = X509_get_subject_name(cert);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                 -1, 0);
      X509_set_issuer_name(cert, name);
      addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1");
      addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
      if (X509_sign(cert, key, EVP_sha256()) > 0) m_ok = writePem(certFile(), cert, nullptr) && writePem(keyFile(), nullptr, key);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~SelfSignedCertificate() {
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  bool ok() const { return m_ok; }
  std::string certFile() const { return m_dir + "/cert.pem"; }
  std::string keyFile() const { return m_dir + "/key.pem"; }

 private:
  static void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
  }

  static bool writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    const bool written = cert ? PEM_write_X509(out, cert) == 1
                              : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(out) == 0 && written;
  }

  std::string m_dir;
  bool m_ok = false;
};

// An HTTPS service on 127.0.0.1 with the given certificate. Its port is bound at construction, so
// that handlers may name its URLs; routes are added before start(), since the server's handler
// table is not guarded once it serves.
class TlsService {
 public:
  explicit TlsService(const SelfSignedCertificate& certificate)
      : m_server(certificate.certFile().c_str(), certificate.keyFile().c_str()) {
    if (!m_server.is_valid()) return;
    m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (const auto it = m_routes.find(req.path); it != m_routes.end()) {
        it->second(req, res);
      } else {
        res.status = 404;
      }
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
  }
  ~TlsService() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
  }
  TlsService(const TlsService&) = delete;
  TlsService& operator=(const TlsService&) = delete;

  // Serves GET requests of `path` (exact match) with `handler`; before start() only.
  void route(const std::string& path, httplib::Server::Handler handler) { m_routes[path] = std::move(handler); }
  void serveText(const std::string& path, std::string body) {
    route(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/plain");
    });
  }

  // False when the certificate could not be loaded or no port bound.
  bool start() {
    if (m_port <= 0) return false;
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so do not hand the service out before that.
    while (!m_server.is_running()) std::this_thread::yield();
    return true;
  }

  // https://127.0.0.1:PORT followed by `path`.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }

 private:
  std::map<std::string, httplib::Server::Handler> m_routes;
  httplib::SSLServer m_server;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace testsupport
