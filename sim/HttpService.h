#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sim {

// A real HTTP service on 127.0.0.1, on a thread of its own: the firmware service of the demo and
// of the tests. Each request's raw target (path and query exactly as sent) is recorded. Handlers
// run on the server's thread.
class HttpService {
 public:
  static constexpr const char* kFirmwarePath = "/scripts/firmware.php";

  // Listens on `port`, or on an ephemeral port when it is 0 (a program built with a fixed
  // service URL needs the fixed one). Throws when the port cannot be had.
  explicit HttpService(int port = 0);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // http://127.0.0.1:PORT/scripts/firmware.php
  std::string baseUrl() const;
  // http://127.0.0.1:PORT followed by `path`.
  std::string url(const std::string& path) const;

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Serves GET requests of `path` (exact match) with `handler`; replaces an earlier one.
  void route(const std::string& path, Handler handler);
  // Shorthand: GET `path` answers 200 with `body` as text/plain.
  void serveText(const std::string& path, std::string body);

  // Raw request targets in arrival order.
  std::vector<std::string> requests() const;
  // Distinct client connections (address and port) that requests came over: requests that
  // reused a kept-alive connection add none.
  std::size_t connectionCount() const;
  // Forgets the recorded requests and connections.
  void clearRequests();

  // The ways a service goes wrong, for the requests it receives from now on whose path begins
  // with a prefix (see injectFault). Each request is still recorded first.
  enum class Fault {
    None,
    // Reads the request and sends nothing back until the service ends.
    NeverAnswer,
    // Answers the status given to injectFault (404, 500, ...) with a long HTML page.
    ErrorStatus,
    // Declares the whole body, sends its first half and closes the connection.
    CloseMidBody,
    // Declares a Content-Length far above the body (1 GiB more), sends the body and closes.
    LyingLength,
    // Redirects every request to itself, without end.
    RedirectLoop,
    // Redirects to a file:// URL of a file that exists on every Linux system.
    RedirectToFile,
  };
  // From now on, requests whose path begins with `pathPrefix` meet `fault` ("/": every request).
  // One fault at a time; Fault::None ends it.
  void injectFault(Fault fault, std::string pathPrefix = "/", int status = 500);
  // Stops listening: every later connection is refused at once, as by a host without the
  // service. For good: the service does not listen again.
  void refuseConnections();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);
  // What `fault` makes of a request: true when it answered the request itself.
  bool applyFault(Fault fault, int status, const httplib::Request& req, httplib::Response& res);
  void stop();

  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, Handler>> m_routes;
  std::vector<std::string> m_requests;
  std::set<std::string> m_connections;
  Fault m_fault = Fault::None;
  std::string m_faultPrefix;
  int m_faultStatus = 500;
  // Wakes the requests that never answer when the service ends.
  std::condition_variable m_ending;
  bool m_stopping = false;
};

}  // namespace sim
