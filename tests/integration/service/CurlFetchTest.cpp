// The libcurl fetch against a real HTTP service on 127.0.0.1.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "ServiceTestSupport.h"
#include "TestService.h"
#include "TlsService.h"
#include "service/curl/CurlFetch.h"
#include "service/FirmwareQuery.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// Bytes 0, 1, 2, ... modulo 251, so that a shifted or repeated slice shows.
std::string pattern(std::size_t size, std::size_t from = 0) {
  // Starting at from makes pattern(n, k) equal to the bytes at offset k of a longer pattern. Since
  // 251 is prime, the cycle never lines up with power-of-two buffer sizes.
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((from + i) % 251);
  return out;
}

class CurlFetchTest : public testing::Test {
 protected:
  std::unique_ptr<ResponseStream> open(const std::string& path, const FetchLimits& limits = kQueryLimits) {
    return fetch.open(service.url(path), limits);
  }

  // The service is declared first and so is destroyed last, after the gate and the fetch.
  testsupport::TestService service;
  servicetest::Gate gate;  // destroyed before the service: releases handlers it holds
  CurlFetch fetch;
};

// Only 2xx opens a stream, and a 204 reads as empty. The error cases include a 1 MiB error page
// and a 500 whose body has the shape of a reply; both give null, so their bodies are never read.
TEST_F(CurlFetchTest, OnlyA2xxStatusOpensTheBody) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool opens;
  };
  const Case cases[] = {
      {"200", 200, "hello", true},
      {"204 without a body", 204, "", true},
      {"404 with a long error page", 404, std::string(1 << 20, 'E'), false},
      {"500 whose page looks like a reply", 500, "2,0,0,4096,U", false},
      {"300 without Location", 300, "choices", false},
      {"304", 304, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The route is replaced in each iteration. Capturing c by reference is valid because the
    // request completes within that iteration.
    service.route("/status", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (!c.body.empty()) res.set_content(c.body, "text/plain");
    });
    auto stream = open("/status");
    ASSERT_EQ(stream != nullptr, c.opens);
    if (stream) {
      EXPECT_EQ(stream->read(1000), c.body);
    }
  }
}

TEST_F(CurlFetchTest, FollowsAtMostFiveRedirects) {
  for (int hop = 1; hop <= 6; ++hop) {
    service.route("/hop" + std::to_string(hop), [this, hop](const httplib::Request&, httplib::Response& res) {
      // Mix the redirect codes libcurl follows for a GET.
      static constexpr int kCodes[] = {301, 302, 303, 307, 308};
      // Hop n redirects to hop n-1, cycling through the five codes: hop 1 uses 302, hop 5 uses
      // 301, hop 6 uses 302. From hop 5, five redirects reach /hop0; from hop 6 it would take six.
      res.set_redirect(service.url("/hop" + std::to_string(hop - 1)), kCodes[hop % 5]);
    });
  }
  service.serveText("/hop0", "arrived");
  struct Case {
    int hops;
    bool opens;
  };
  for (const Case c : {Case{1, true}, Case{5, true}, Case{6, false}}) {
    SCOPED_TRACE(c.hops);
    auto stream = open("/hop" + std::to_string(c.hops));
    ASSERT_EQ(stream != nullptr, c.opens);
    if (stream) {
      EXPECT_EQ(stream->read(1000), "arrived");
    }
  }
}

TEST_F(CurlFetchTest, NeverOpensAnythingButHttp) {
  // The process id in the name keeps test runs in parallel from sharing the file.
  const auto file = std::filesystem::temp_directory_path() / ("quorvel-fetch-" + std::to_string(::getpid()));
  std::ofstream(file) << "2,0,0,4096,local";
  const std::string fileUrl = "file://" + file.string();
  // A redirect to the file URL is refused just like the URL itself, so the reply-like content of
  // the file is never read.
  service.route("/to-file", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(fileUrl); });

  for (const std::string& url : {fileUrl, service.url("/to-file"), std::string("ftp://127.0.0.1:1/x"),
                                 std::string("dict://127.0.0.1:1/x")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(fetch.open(url, kQueryLimits), nullptr);
  }
  // The checks above are EXPECTs, which do not return early, so the file is removed even when one
  // fails.
  std::filesystem::remove(file);
}

// libcurl would guess http for "127.0.0.1:port/p"; the fetch never guesses, under either rule,
// as WinHTTP never does.
TEST_F(CurlFetchTest, AUrlWithoutASchemeIsNeverSent) {
  service.serveText("/image", "reached");
  const std::string schemeLess = service.url("/image").substr(std::string("http://").size());
  for (const SchemeRule rule : {SchemeRule::HttpOrHttps, SchemeRule::HttpsOnly}) {
    SCOPED_TRACE(static_cast<int>(rule));
    EXPECT_EQ(fetch.open(schemeLess, kQueryLimits, rule), nullptr);
  }
  // Refusing the URL before any connection leaves the service with no request at all.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(CurlFetchTest, TrimsTheUrlAndSendsInnerSpacesEncoded) {
  service.serveText("/a b", "spaced");
  // Whitespace at both ends is trimmed, while the inner space is sent as %20, as the recorded
  // request path shows.
  auto stream = fetch.open(" \t\r\n" + service.url("/a b") + "\r\n", kQueryLimits);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->read(100), "spaced");
  EXPECT_EQ(service.requests(), std::vector<std::string>{"/a%20b"});
}

TEST_F(CurlFetchTest, UrlWithAControlCharacterIsNeverSent) {
  service.serveText("/ab", "reached");
  // A tab is trimmed only at the ends; inside the URL it is refused like the rest. std::string(1,
  // '\0') is needed because the literal "\0" would make an empty string.
  for (const std::string& inner :
       {std::string("\x01"), std::string("\t"), std::string("\r\n"), std::string("\x7f"), std::string(1, '\0')}) {
    SCOPED_TRACE(testing::PrintToString(inner));
    EXPECT_EQ(fetch.open(service.url("/a" + inner + "b"), kQueryLimits), nullptr);
  }
  EXPECT_TRUE(service.requests().empty());
}

// With 5000 bytes: read(1000) gives the first 1000, read(10000) gives the remaining 4000, and at
// the end read gives an empty string.
TEST_F(CurlFetchTest, ReadReturnsAtMostWhatIsAskedAndTheRestLater) {
  const std::string body = pattern(5000);
  service.serveText("/body", body);
  auto stream = open("/body");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->contentLength(), 5000u);
  EXPECT_EQ(stream->read(1000), body.substr(0, 1000));
  EXPECT_EQ(stream->read(10000), body.substr(1000));
  EXPECT_EQ(stream->read(10), "");
}

// 1000 + 200000 + 99007 = 300007. The last readInto fills only 99007 of its 100000 bytes, and
// after the end it returns 0.
TEST_F(CurlFetchTest, ReadIntoFillsTheCallersStorageAndKeepsTheRestForLaterReads) {
  // Large enough to come in many pieces, so that one piece runs past the caller's storage.
  const std::string body = pattern(300007);
  service.serveText("/body", body);
  auto stream = open("/body", kDownloadLimits);
  ASSERT_NE(stream, nullptr);
  std::string got = stream->read(1000);
  std::vector<std::uint8_t> middle(200000);
  ASSERT_EQ(stream->readInto(middle), middle.size());
  got.append(middle.begin(), middle.end());
  std::vector<std::uint8_t> tail(100000);
  EXPECT_EQ(stream->readInto(tail), 99007u) << "the body ends first";
  got.append(tail.begin(), tail.begin() + 99007);
  EXPECT_EQ(got, body);
  EXPECT_EQ(stream->readInto(tail), 0u);
}

// The chunked body declares no length, so contentLength is empty. A capacity under 1 MiB after
// reading 100 bytes shows that read does not reserve the size it was asked for.
TEST_F(CurlFetchTest, LargeReadOfAShortBodyAllocatesOnlyWhatCame) {
  service.route("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
      // The first call writes 100 bytes; the second ends the body.
      if (offset == 0) {
        const std::string part = pattern(100);
        sink.write(part.data(), part.size());
      } else {
        sink.done();
      }
      return true;
    });
  });
  auto stream = open("/chunked", kDownloadLimits);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->contentLength(), std::nullopt);
  const std::string got = stream->read(kMaxImageSize);
  EXPECT_EQ(got, pattern(100));
  EXPECT_LT(got.capacity(), std::size_t{1} << 20);
}

TEST_F(CurlFetchTest, TheTailOfALongBodyIsNotFetchedBeforeItIsRead) {
  // The body is 1 GiB, sent in slices of at most 64 KiB. The counter is shared so that the test
  // can read it while the handler runs.
  constexpr std::size_t kDeclared = std::size_t{1} << 30;
  auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  service.route("/huge", [sent](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kDeclared, "application/octet-stream",
                             [sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::string chunk = pattern(std::min<std::size_t>(length, 65536), offset);
                               // Once the client drops the connection, write fails and the
                               // provider stops.
                               if (!sink.write(chunk.data(), chunk.size())) return false;
                               *sent += chunk.size();
                               return true;
                             });
  });
  auto stream = open("/huge", kDownloadLimits);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->contentLength(), kDeclared);
  EXPECT_EQ(stream->read(1000), pattern(1000));
  stream.reset();
  // What the socket buffers hold on both sides, not the gigabyte.
  EXPECT_LT(sent->load(), std::size_t{64} << 20);

  // Dropping the half-read connection leaves the fetch usable.
  service.serveText("/after", "next");
  auto next = open("/after");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->read(100), "next");
}

TEST_F(CurlFetchTest, ABodyStalledMidwayEndsTheReadWithWhatCame) {
  service.route("/stall", [this](const httplib::Request&, httplib::Response& res) {
    // The body declares 4096 bytes but sends only 1000, then blocks until the gate is destroyed.
    // The 200 ms stall limit ends the read: the first read returns the 1000 bytes that came, the
    // second returns empty.
    res.set_content_provider(4096, "application/octet-stream",
                             [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(pattern(1000).data(), 1000);
                               gate.wait();
                               return false;
                             });
  });
  const FetchLimits limits{1000ms, 0ms, 200ms};
  auto stream = open("/stall", limits);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->read(4096), pattern(1000));
  EXPECT_EQ(stream->read(4096), "");
}

TEST_F(CurlFetchTest, AServerThatNeverAnswersFailsTheOpen) {
  // The handler blocks in the gate, so no status line ever arrives. Either limit alone is enough
  // to fail the open.
  service.route("/silent", [this](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  struct Case {
    const char* name;
    FetchLimits limits;
  };
  for (const Case& c : {Case{"stall limit", {1000ms, 0ms, 200ms}}, Case{"total limit", {1000ms, 200ms, 0ms}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open("/silent", c.limits), nullptr);
  }
}

TEST_F(CurlFetchTest, TotalLimitEndsABodyThatTrickles) {
  // One byte arrives every 20 ms. The headers come in time, so the open succeeds, but the 300 ms
  // total limit ends the read after roughly 15 bytes, far short of the million declared.
  service.route("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000000, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(20ms);
                               return sink.write("x", 1);
                             });
  });
  auto stream = open("/trickle", FetchLimits{1000ms, 300ms, 0ms});
  ASSERT_NE(stream, nullptr);
  const std::string got = stream->read(1000000);
  EXPECT_LT(got.size(), 1000000u);
  EXPECT_EQ(got, std::string(got.size(), 'x'));
}

TEST_F(CurlFetchTest, UnreachablePortFailsTheOpen) {
  // A port of 0 would mean no refusing port could be set up, and the test would prove nothing.
  const servicetest::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  EXPECT_EQ(fetch.open("http://127.0.0.1:" + std::to_string(refusing.port()) + "/x", kQueryLimits), nullptr);
}

TEST_F(CurlFetchTest, SuccessiveRequestsReuseTheConnection) {
  service.serveText("/q", "105,0,");
  // The test service closes a kept-alive connection after its fifth request.
  for (int i = 0; i < 4; ++i) {
    auto stream = open("/q");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->read(1000), "105,0,");
  }
  // Four requests counted over one connection show that the fetch kept it open between streams.
  EXPECT_EQ(service.requests().size(), 4u);
  EXPECT_EQ(service.connectionCount(), 1u);
}

TEST_F(CurlFetchTest, AStreamOutlivesItsFetch) {
  service.serveText("/body", pattern(3000));
  auto owner = std::make_unique<CurlFetch>();
  auto stream = owner->open(service.url("/body"), kQueryLimits);
  ASSERT_NE(stream, nullptr);
  // The stream still reads the whole body after its fetch is destroyed.
  owner.reset();
  EXPECT_EQ(stream->read(5000), pattern(3000));
}

TEST(CurlFetchTls, VerifiesTheServerCertificate) {
  const testsupport::SelfSignedCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  testsupport::TlsService server(certificate);
  server.serveText("/secure", "tls ok");
  ASSERT_TRUE(server.start());

  // The default options trust only the system's CAs, so the self-signed certificate is rejected.
  // Options naming the certificate file make the same server acceptable.
  CurlFetch systemTrust;
  EXPECT_EQ(systemTrust.open(server.url("/secure"), kQueryLimits), nullptr) << "a certificate no CA vouches for was accepted";

  CurlFetch trusting(CurlFetch::Options{certificate.certFile()});
  auto stream = trusting.open(server.url("/secure"), kQueryLimits);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->read(100), "tls ok");
}

// Under its own rule, an https URL may not be redirected to http, while an http URL may move to
// https. HttpsOnly refuses any URL that starts out in http, even one that would move to https.
// HttpOrHttps allows the downgrade. Each refusal must happen before the plain service receives a
// request.
TEST(CurlFetchTls, TheSchemeRuleHoldsForTheUrlAndEveryRedirect) {
  const testsupport::SelfSignedCertificate certificate;
  ASSERT_TRUE(certificate.ok());
  testsupport::TestService plain;
  testsupport::TlsService tls(certificate);
  plain.serveText("/plain", "in clear");
  plain.route("/to-https", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.url("/secure")); });
  tls.serveText("/secure", "tls ok");
  tls.route("/to-https", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(tls.url("/secure")); });
  tls.route("/to-http", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/plain")); });
  ASSERT_TRUE(tls.start());
  CurlFetch fetch(CurlFetch::Options{certificate.certFile()});

  struct Case {
    const char* name;
    std::string url;
    std::optional<SchemeRule> rule;  // none: the URL's own, as the queries open
    const char* body;                // null: the open fails
  };
  const Case cases[] = {
      {"https, its own rule", tls.url("/secure"), std::nullopt, "tls ok"},
      {"https redirected to https, its own rule", tls.url("/to-https"), std::nullopt, "tls ok"},
      {"https redirected to http, its own rule", tls.url("/to-http"), std::nullopt, nullptr},
      {"https redirected to http, https only", tls.url("/to-http"), SchemeRule::HttpsOnly, nullptr},
      {"http, https only", plain.url("/plain"), SchemeRule::HttpsOnly, nullptr},
      {"http redirected to https, https only", plain.url("/to-https"), SchemeRule::HttpsOnly, nullptr},
      {"http redirected to https, its own rule", plain.url("/to-https"), std::nullopt, "tls ok"},
      {"https redirected to http, http or https", tls.url("/to-http"), SchemeRule::HttpOrHttps, "in clear"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain service's log is cleared for each case, so the check below sees only what this
    // case sent in clear.
    plain.clearRequests();
    const auto stream = c.rule ? fetch.open(c.url, kQueryLimits, *c.rule) : fetch.open(c.url, kQueryLimits);
    ASSERT_EQ(stream != nullptr, c.body != nullptr);
    if (stream) {
      EXPECT_EQ(stream->read(100), c.body);
    } else {
      EXPECT_TRUE(plain.requests().empty()) << "refused before anything was sent in clear";
    }
  }
}

}  // namespace
}  // namespace service
