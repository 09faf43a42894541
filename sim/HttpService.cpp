#include "sim/HttpService.h"

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <stdexcept>

namespace sim {

HttpService::HttpService(int port) : m_server(std::make_unique<httplib::Server>()) {
  // The server writes without MSG_NOSIGNAL: a client that drops a connection mid-body (as a
  // released stream does) would otherwise kill the whole test program with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Without it the server's separate writes of headers and body meet the client's delayed ACK on
  // a kept-alive connection: some 40 ms per request.
  m_server->set_tcp_nodelay(true);
  m_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); });
  if (port == 0) {
    m_port = m_server->bind_to_any_port("127.0.0.1");
  } else if (m_server->bind_to_port("127.0.0.1", port)) {
    m_port = port;
  }
  if (m_port <= 0) throw std::runtime_error("HttpService: cannot bind 127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so do not hand the service out before that.
  while (!m_server->is_running()) std::this_thread::yield();
}

HttpService::~HttpService() { stop(); }

void HttpService::stop() {
  {
    // Requests that never answer end now, so that the server's workers can be joined.
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_ending.notify_all();
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

void HttpService::refuseConnections() { stop(); }

void HttpService::injectFault(Fault fault, std::string pathPrefix, int status) {
  std::lock_guard lock(m_mutex);
  m_fault = fault;
  m_faultPrefix = std::move(pathPrefix);
  m_faultStatus = status;
}

bool HttpService::applyFault(Fault fault, int status, const httplib::Request& req, httplib::Response& res) {
  switch (fault) {
    case Fault::None:
    case Fault::CloseMidBody:
    case Fault::LyingLength:
      return false;
    case Fault::NeverAnswer: {
      std::unique_lock lock(m_mutex);
      m_ending.wait(lock, [this] { return m_stopping; });
      res.status = 503;
      return true;
    }
    case Fault::ErrorStatus: {
      std::string page = "<html><body><h1>" + std::to_string(status) + "</h1>";
      // Long enough that a reader who took it for a reply would read far past any limit.
      while (page.size() < 256 * 1024) page += "<p>The service cannot answer this request now, 1,2,3,4,</p>\n";
      res.status = status;
      res.set_content(page + "</body></html>", "text/html");
      return true;
    }
    case Fault::RedirectLoop:
      res.set_redirect(req.target);
      return true;
    case Fault::RedirectToFile:
      res.set_redirect("file:///etc/passwd");
      return true;
  }
  return false;
}

std::string HttpService::baseUrl() const { return url(kFirmwarePath); }

std::string HttpService::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void HttpService::route(const std::string& path, Handler handler) {
  std::lock_guard lock(m_mutex);
  for (auto& [p, h] : m_routes) {
    if (p == path) {
      h = std::move(handler);
      return;
    }
  }
  m_routes.emplace_back(path, std::move(handler));
}

void HttpService::serveText(const std::string& path, std::string body) {
  route(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  });
}

std::vector<std::string> HttpService::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::size_t HttpService::connectionCount() const {
  std::lock_guard lock(m_mutex);
  return m_connections.size();
}

void HttpService::clearRequests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
  m_connections.clear();
}

void HttpService::dispatch(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  Fault fault = Fault::None;
  int faultStatus = 0;
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(req.target);
    m_connections.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
    for (const auto& [p, h] : m_routes) {
      if (p == req.path) handler = h;
    }
    if (req.path.rfind(m_faultPrefix, 0) == 0) {
      fault = m_fault;
      faultStatus = m_faultStatus;
    }
  }
  if (applyFault(fault, faultStatus, req, res)) return;
  if (handler) {
    handler(req, res);
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
  if (fault != Fault::CloseMidBody && fault != Fault::LyingLength) return;

  // The body the handler made goes out through a provider that declares one length and breaks
  // the connection at another.
  const auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  const std::size_t sent = fault == Fault::CloseMidBody ? body->size() / 2 : body->size();
  const std::size_t declared = fault == Fault::CloseMidBody ? body->size() : body->size() + (std::size_t{1} << 30);
  const std::string type = res.get_header_value("Content-Type");
  res.set_content_provider(declared, type.empty() ? "application/octet-stream" : type,
                           [body, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Returning false breaks the connection off where it stands.
                             if (offset >= sent) return false;
                             return sink.write(body->data() + offset, std::min(length, sent - offset));
                           });
}

}  // namespace sim
