// The fetch over WinHTTP against a local server that answers each path with a scripted raw
// response: the same rules as the Linux fetch (a 2xx opens the body, http and https only,
// redirects bounded, URL trimming, reads bounded by what is asked, stalls end a read).
//
// The rule for redirects out of https is tested as a function: Wine's WinHTTP speaks TLS, but
// it trusts only the host's own certificate store (a certificate added to the Windows root
// stores still fails as an untrusted root, ERROR_WINHTTP_SECURE_INVALID_CA), so no local https
// server can answer it here.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/win32/WinHttpFetch.h"

namespace service {
namespace {

// One response per path, written as it goes on the wire; the connection closes after it,
// unless the response is marked to hang (then it stays open until the server stops).
struct Scripted {
  // The exact bytes sent back, meaning status line, headers and body; the server adds nothing to
  // them.
  std::string raw;
  // Keeps the connection open once the bytes are sent, so the client sees neither more data nor an
  // end until the server is destroyed.
  bool hang = false;
};

class RawHttpServer {
 public:
  // Binds to port 0 on loopback so the system picks a free port, which getsockname reads back for
  // url(). The serving thread starts last, once the socket listens.
  RawHttpServer() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listener, 16);
    int length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  // Order matters here. The flag is set before the listener closes, so the accept that then fails
  // ends serve(). The held sockets are closed only after the join, because the thread adds to
  // them.
  ~RawHttpServer() {
    m_stopping = true;
    closesocket(m_listener);
    m_thread.join();
    for (SOCKET s : m_held) closesocket(s);
    WSACleanup();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  void script(const std::string& path, Scripted response) {
    std::lock_guard lock(m_mutex);
    m_responses[path] = std::move(response);
  }
  // A copy of every request target received so far, in arrival order, with any query string kept.
  std::vector<std::string> targets() {
    std::lock_guard lock(m_mutex);
    return m_targets;
  }
  int port() const { return m_port; }

 private:
  void serve() {
    while (!m_stopping) {
      const SOCKET client = accept(m_listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      // Reads until the blank line that ends the headers, or until the client stops sending;
      // request bodies are never read.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      // The target lies between the request line's first two spaces, so "GET /a%20b HTTP/1.1"
      // gives "/a%20b". With no space at all, npos + 1 wraps to 0 and the whole request is taken.
      const std::size_t start = request.find(' ') + 1;
      const std::string target = request.substr(start, request.find(' ', start) - start);
      Scripted response{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
      {
        std::lock_guard lock(m_mutex);
        m_targets.push_back(target);
        // Scripts are keyed by path alone, so a query string does not change which response is
        // sent.
        const auto it = m_responses.find(target.substr(0, target.find('?')));
        if (it != m_responses.end()) response = it->second;
      }
      send(client, response.raw.data(), static_cast<int>(response.raw.size()), 0);
      if (response.hang) {
        m_held.push_back(client);
      } else {
        // Shutting down the send side first marks the end of the response before the socket
        // closes.
        shutdown(client, SD_SEND);
        closesocket(client);
      }
    }
  }

  SOCKET m_listener = INVALID_SOCKET;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::map<std::string, Scripted> m_responses;
  std::vector<std::string> m_targets;
  std::vector<SOCKET> m_held;  // touched by the server's thread until it is joined
};

// Content-Length is taken from the body: ok("hello") declares 5, which contentLength() reports in
// the first test.
std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string redirect(const std::string& to) {
  return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

class WinHttpFetchTest : public testing::Test {
 protected:
  // Declared before fetch, so it is built first and destroyed last, outliving every fetch a test
  // makes.
  RawHttpServer server;
  WinHttpFetch fetch;
  // Short limits, so that a stall ends soon; nothing asserts how long anything took.
  const FetchLimits limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(0),
                           std::chrono::milliseconds(500)};
};

TEST_F(WinHttpFetchTest, OnlyA2xxStatusOpensTheBody) {
  struct Case {
    const char* status;
    bool opens;
  };
  // 200, 204 and 299 are the ends and middle of the 2xx range. The 302 carries no Location, and
  // the open fails on it.
  const Case cases[] = {{"200 OK", true},         {"204 No Content", true}, {"299 Whatever", true},
                        {"404 Not Found", false}, {"500 Oops", false},      {"302 Found", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.script("/s", {std::string("HTTP/1.1 ") + c.status + "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody"});
    const auto stream = fetch.open(server.url("/s"), limits);
    EXPECT_EQ(stream != nullptr, c.opens);
  }
  server.script("/s", {ok("hello")});
  const auto stream = fetch.open(server.url("/s"), limits);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->contentLength(), 5u);
  EXPECT_EQ(stream->read(100), "hello");
  // Once the whole body has been read, a further read returns an empty string.
  EXPECT_EQ(stream->read(100), "");
}

TEST_F(WinHttpFetchTest, FollowsAtMostFiveRedirects) {
  for (int i = 0; i < 6; ++i) server.script("/r" + std::to_string(i), {redirect("/r" + std::to_string(i + 1))});
  server.script("/r6", {ok("end")});
  // From /r1 the chain takes five redirects (to /r2 through /r6) and is followed. From /r0 it
  // takes six, and the open fails.
  const auto five = fetch.open(server.url("/r1"), limits);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->read(10), "end");
  EXPECT_EQ(fetch.open(server.url("/r0"), limits), nullptr);
}

TEST_F(WinHttpFetchTest, NeverOpensAnythingButHttp) {
  for (const char* url : {"file:///c:/windows/win.ini", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "not a url"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(fetch.open(url, limits), nullptr);
  }
  // A redirect to a file URL is refused, just as a file URL given directly is.
  server.script("/away", {redirect("file:///c:/windows/win.ini")});
  EXPECT_EQ(fetch.open(server.url("/away"), limits), nullptr);
}

TEST_F(WinHttpFetchTest, AUrlWithoutASchemeIsNeverSent) {
  server.script("/image", {ok("x")});
  const std::string schemeLess = server.url("/image").substr(std::string("http://").size());
  for (const SchemeRule rule : {SchemeRule::HttpOrHttps, SchemeRule::HttpsOnly}) {
    SCOPED_TRACE(static_cast<int>(rule));
    EXPECT_EQ(fetch.open(schemeLess, limits, rule), nullptr);
  }
  EXPECT_TRUE(server.targets().empty());
}

TEST_F(WinHttpFetchTest, AnHttpsServiceNeverHasAnythingFetchedOverHttp) {
  server.script("/image", {ok("x")});
  // Refused before any connection is made, as the empty target list shows; the same URL opens
  // under HttpOrHttps.
  EXPECT_EQ(fetch.open(server.url("/image"), limits, service::SchemeRule::HttpsOnly), nullptr);
  EXPECT_TRUE(server.targets().empty()) << "nothing was asked of the http server";
  EXPECT_NE(fetch.open(server.url("/image"), limits, service::SchemeRule::HttpOrHttps), nullptr);
}

TEST(WinHttpRedirectRule, UnderHttpsOnlyOnlyToHttpsAndOtherwiseToHttpOrHttps) {
  struct Case {
    const wchar_t* from;
    const wchar_t* to;
    bool httpOrHttps, httpsOnly;  // permitted under each rule
  };
  // Relative and scheme-relative targets keep the source's scheme, so from https both rules allow
  // them. From http, /image.bin?x=a:b stays on http, which HttpsOnly forbids; the colon in its
  // query is not taken for a scheme. Uppercase schemes count like lowercase ones, and a source
  // that is not a URL permits nothing.
  const Case cases[] = {
      // From https to http only for an http service, as on Linux.
      {L"https://service.example/q", L"http://service.example/q", true, false},
      {L"https://service.example/q", L"HTTP://mirror.example:8080/image.bin", true, false},
      {L"https://service.example/q", L"https://mirror.example/image.bin", true, true},
      {L"https://service.example/q", L"HTTPS://mirror.example:8443/image.bin", true, true},
      {L"http://service.example/q", L"https://mirror.example/image.bin", true, true},
      {L"http://service.example/q", L"http://mirror.example/image.bin", true, false},
      {L"http://service.example/q", L"ftp://mirror.example/image.bin", false, false},
      {L"https://service.example/q", L"file:///c:/windows/win.ini", false, false},
      {L"https://service.example/q", L"javascript:alert(1)", false, false},
      {L"https://service.example/q", L"/image.bin", true, true},
      {L"https://service.example/q", L"//mirror.example/image.bin", true, true},
      {L"http://service.example/q", L"/image.bin?x=a:b", true, false},
      {L"not a url", L"https://mirror.example/image.bin", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << std::wstring(c.from).c_str() << " to " << std::wstring(c.to).c_str());
    EXPECT_EQ(redirectPermitted(SchemeRule::HttpOrHttps, c.from, c.to), c.httpOrHttps);
    EXPECT_EQ(redirectPermitted(SchemeRule::HttpsOnly, c.from, c.to), c.httpsOnly);
  }
}

TEST_F(WinHttpFetchTest, RedirectsWithinHttpAreFollowedAndCheckedOnTheWay) {
  server.script("/a", {redirect("/b")});
  server.script("/b", {redirect(server.url("/c"))});
  server.script("/c", {ok("followed")});
  const auto stream = fetch.open(server.url("/a"), limits, SchemeRule::HttpOrHttps);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->read(100), "followed");
  // Every hop shows up as a request, so the relative /b and the absolute /c were both actually
  // followed.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/a", "/b", "/c"}));
}

TEST_F(WinHttpFetchTest, SendsTheTrimmedUrlAndNeverOneWithAControlCharacter) {
  server.script("/a%20b", {ok("x")});
  // Leading blanks and the trailing CR LF are trimmed, and the space goes out escaped as %20,
  // matching the scripted path.
  EXPECT_NE(fetch.open(" \t" + server.url("/a b") + "\r\n", limits), nullptr);
  // A URL with CR LF inside is refused before sending, so the target list holds only the first
  // request.
  EXPECT_EQ(fetch.open(server.url("/a\r\nHost: elsewhere"), limits), nullptr);
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/a%20b"});
}

TEST_F(WinHttpFetchTest, ReadReturnsAtMostWhatIsAskedAndTheRestLater) {
  server.script("/long", {ok(std::string(100000, 'a') + "tail")});
  const auto stream = fetch.open(server.url("/long"), limits);
  ASSERT_NE(stream, nullptr);
  // Of the 100004 body bytes, the first read gives exactly the 10 asked for. The second asks for
  // more than is left and returns the remaining 99994, ending in the tail.
  EXPECT_EQ(stream->read(10), std::string(10, 'a'));
  const std::string rest = stream->read(1000000);
  EXPECT_EQ(rest.size(), 100000u - 10u + 4u);
  EXPECT_EQ(rest.substr(rest.size() - 4), "tail");
}

TEST_F(WinHttpFetchTest, ABodyStalledMidwayEndsTheReadWithWhatCame) {
  // Declares 100 body bytes but sends only 5 and then holds the connection. The read ends with
  // those 5 instead of waiting for the server to stop.
  server.script("/stall", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst", true});
  const auto stream = fetch.open(server.url("/stall"), limits);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->read(100), "first");
}

TEST_F(WinHttpFetchTest, AServerThatNeverAnswersOrIsNotThereFailsTheOpen) {
  // The server accepts the connection and sends nothing; the open fails rather than waiting for
  // the server's end.
  server.script("/silent", {"", true});
  EXPECT_EQ(fetch.open(server.url("/silent"), limits), nullptr);
  // Port 1 or 2, whichever the server is not on, where nothing is expected to listen.
  const int closedPort = server.port() == 1 ? 2 : 1;
  EXPECT_EQ(fetch.open("http://127.0.0.1:" + std::to_string(closedPort) + "/", limits), nullptr);
}

TEST_F(WinHttpFetchTest, AStreamOutlivesItsFetch) {
  server.script("/s", {ok("kept")});
  std::unique_ptr<ResponseStream> stream;
  {
    // The stream is taken from a fetch that is destroyed at the end of this block, and it still
    // reads its body afterwards.
    WinHttpFetch shortLived;
    stream = shortLived.open(server.url("/s"), limits);
  }
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->read(10), "kept");
}

}  // namespace
}  // namespace service
