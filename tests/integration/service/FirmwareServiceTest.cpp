// The firmware query and the image download over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <httplib.h>

#include <string>

#include "ServiceTestSupport.h"
#include "TestService.h"
#include "service/curl/CurlFetch.h"
#include "service/FirmwareQuery.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// All bits set: the value the mode and both boot IDs keep when no reply is parsed, as the default
// cases below expect; here it also fills the boot IDs of every test image and the mode -1 case.
constexpr std::uint32_t kAll = 0xFFFFFFFFu;

// Byte i is i % 251, so the content repeats every 251 bytes, a period no chunk size used here
// divides. Byte 8192, the start of a second 8192-byte chunk, is 160, so a dropped, repeated or
// shifted chunk changes the compared image.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// The expected image is the first `size` bytes of the same pattern, so a download cut to imageSize
// compares equal to it.
FirmwareImage patternImage(std::size_t size) {
  const std::string bytes = pattern(size);
  return FirmwareImage(bytes.begin(), bytes.end());
}

// Compares the five parsed fields one by one; the digest field is left to the test that checks it.
void expectDescriptor(const FirmwareDescriptor& got, const FirmwareDescriptor& expected) {
  EXPECT_EQ(got.transferMode, expected.transferMode);
  EXPECT_EQ(got.bootVendorId, expected.bootVendorId);
  EXPECT_EQ(got.bootProductId, expected.bootProductId);
  EXPECT_EQ(got.imageSize, expected.imageSize);
  EXPECT_EQ(got.imageUrl, expected.imageUrl);
}

class FirmwareServiceTest : public testing::Test {
 protected:
  // Serves `body` at `path`; chunked bodies carry no Content-Length.
  void serve(const std::string& path, std::string body, bool chunked = false) {
    // A body with a declared length goes through the service's text route; only the chunked case
    // needs its own handler.
    if (!chunked) {
      service.serveText(path, std::move(body));
      return;
    }
    // The body is moved into the handler once and copied into each provider it installs, so every
    // request to the path can be served.
    service.route(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      // The provider runs after the handler has returned: it needs its own copy.
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        // Each call writes at most 8192 bytes from `offset`, and a call at or past the end closes
        // the body: a 20000-byte body goes out as 8192, 8192 and 3616 bytes, then done.
        if (offset < body.size()) {
          sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 8192));
        } else {
          sink.done();
        }
        // True on both paths: the provider never reports an error, so the body ends only through
        // done().
        return true;
      });
    });
  }

  // A descriptor for this service's /image route with the given size and mode, and boot IDs of
  // kAll.
  FirmwareDescriptor image(std::uint32_t size, std::uint32_t mode = 0) const {
    return FirmwareDescriptor{mode, kAll, kAll, size, service.url("/image")};
  }

  testsupport::TestService service;
  servicetest::Gate gate;  // destroyed before the service: releases handlers it holds
  CurlFetch fetch;
};

TEST_F(FirmwareServiceTest, QuerySendsTheIdsAndParsesTheReply) {
  // The reply's fields are mode, boot vendor, boot product, image size and URL, all decimal. The
  // URL keeps the reply's trailing CR LF, and the request carries the IDs as four lowercase hex
  // digits, so 0x05B4 becomes 05b4.
  serve(testsupport::TestService::kFirmwarePath, "1,7634,4097,4096,U\r\n");
  const FirmwareQueryResult got = QueryFirmwareDescriptor(fetch, service.baseUrl(), 0x16C0, 0x05B4);
  expectDescriptor(got.descriptor, {1, 7634, 4097, 4096, "U\r\n"});
  EXPECT_FALSE(got.failure);
  EXPECT_EQ(service.requests(), std::vector<std::string>{"/scripts/firmware.php?vid=16c0&pid=05b4&req=2"});
}

TEST_F(FirmwareServiceTest, QueryReadsOneReplyOfAtMost999Bytes) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    FirmwareDescriptor expected;
    const char* failure = nullptr;  // the start of the reason the result carries; nullptr: none
  };
  // Leading padding the parser skips, used to place the reply's end at an exact byte offset.
  const auto spaces = [](std::size_t n) { return std::string(n, ' '); };
  // Only the first 999 bytes of the body are read. 987 spaces plus the 12-byte reply make 999, so
  // it is whole. With 988 spaces the URL's U falls on byte 1000. With 986 spaces the 17-byte reply
  // leaves 13 bytes, and the URL is cut to UV.
  const Case cases[] = {
      {"exactly 999 bytes are taken whole", 200, spaces(987) + "2,0,0,4096,U", {2, 0, 0, 4096, "U"}},
      {"the 1000th byte is never read", 200, spaces(988) + "2,0,0,4096,U", {2, 0, 0, 4096, ""},
       "reply not usable: the firmware reply stops before its image URL"},
      {"a URL cut by the limit is used as cut", 200, spaces(986) + "2,0,0,4096,UVWXYZ", {2, 0, 0, 4096, "UV"}},
      {"a long body", 200, "0,0,0,4096,U," + std::string(1 << 20, 'x'), {0, 0, 0, 4096, "U"}},
      {"a zero byte ends the reply", 200, std::string("2,0,0,4096,U\0V", 14), {2, 0, 0, 4096, "U"}},
      {"a zero byte first", 200, std::string("\0" "2,0,0,4096,U", 13), {kAll, kAll, kAll, 0, ""}},
      {"an empty body", 200, "", {kAll, kAll, kAll, 0, ""}},
      {"an error page is never parsed", 404, "2,0,0,4096,U", {kAll, kAll, kAll, 0, ""},
       "request failed: HTTP status 404; URL \"http://127.0.0.1:"},
      {"a reply that stops before its URL", 200, "2,0,0,4096", {2, 0, 0, 4096, ""},
       "reply not usable: the firmware reply stops before its image URL"},
  };
  // Each case installs its own handler on the same path before querying. The handler captures the
  // case by reference, which holds because the query returns before the loop moves on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.route(testsupport::TestService::kFirmwarePath, [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    const FirmwareQueryResult got = QueryFirmwareDescriptor(fetch, service.baseUrl(), 0x1DD2, 0x1234);
    expectDescriptor(got.descriptor, c.expected);
    // ASSERT, so a missing failure stops the case before it is dereferenced below.
    ASSERT_EQ(got.failure.has_value(), c.failure != nullptr);
    if (c.failure) {
      // A prefix match, because the 404 reason goes on with this run's port and path.
      EXPECT_TRUE(got.failure->text().starts_with(c.failure)) << got.failure->text();
    }
  }
}

TEST_F(FirmwareServiceTest, TheDigestFieldIsReadWithinTheSameReply) {
  const std::string hex(64, 'a');
  const std::string reply = "2,0,0,4096,U,sha256=" + hex;  // 84 bytes
  const auto spaces = [](std::size_t n) { return std::string(n, ' '); };
  struct Case {
    const char* name;
    std::string body;
    ImageDigest::Field field;
  };
  // The 20 bytes before the 64 digits make 84. With 915 spaces the last digit ends on byte 999.
  // With 916 it lands on byte 1000, leaving only 63 digits read.
  const Case cases[] = {
      {"ending at byte 999", spaces(915) + reply, ImageDigest::Field::Present},
      {"its last digit cut by the limit", spaces(916) + reply, ImageDigest::Field::Malformed},
      // What the read never delivers is no part of the reply: the 64 digits read are the field.
      {"a 65th digit beyond the limit", spaces(915) + reply + "a", ImageDigest::Field::Present},
      {"an old service's reply", "2,0,0,4096,U\r\n", ImageDigest::Field::Absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(testsupport::TestService::kFirmwarePath, c.body);
    const FirmwareDescriptor got = QueryFirmwareDescriptor(fetch, service.baseUrl(), 0x1DD2, 0x1234).descriptor;
    // The size is parsed in every case, so only the digest field tells the cases apart.
    EXPECT_EQ(got.imageSize, 4096u);
    EXPECT_EQ(got.imageDigest.field, c.field);
  }
}

TEST_F(FirmwareServiceTest, UnreachableServiceGivesTheDefaults) {
  const servicetest::RefusingPort refusing;
  // A port of 0 would mean no refusing port was obtained, and the URL below would be meaningless.
  ASSERT_NE(refusing.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/scripts/firmware.php";
  const FirmwareQueryResult got = QueryFirmwareDescriptor(fetch, base, 0x1DD2, 0x1234);
  expectDescriptor(got.descriptor, {kAll, kAll, kAll, 0, ""});
  ASSERT_TRUE(got.failure);
  // libcurl's error 7 is its could-not-connect code; the descriptor still holds the defaults.
  EXPECT_TRUE(got.failure->text().starts_with("request failed: libcurl error 7 (Couldn't connect to server)"))
      << got.failure->text();
}

TEST_F(FirmwareServiceTest, ImageIsExactlyImageSizeBytesOfALongEnoughBody) {
  struct Case {
    const char* name;
    std::uint32_t imageSize;
    std::size_t bodySize;
    bool chunked;
    std::uint32_t mode;
    bool image;
  };
  // The image is the body's first imageSize bytes when the body has that many, and nothing
  // otherwise; the mode plays no part. The chunked cases declare no length, so a shortfall shows
  // only when the body ends.
  const Case cases[] = {
      {"longer body: cut", 4096, 4106, false, 0, true},
      {"equal body", 4096, 4096, false, 2, true},
      {"shorter body", 4096, 4095, false, 1, false},
      {"longer body without a declared length", 4096, 20000, true, 0, true},
      {"shorter body without a declared length", 4096, 4095, true, 0, false},
      {"mode 3 is downloaded all the same", 4096, 4096, false, 3, true},
      {"mode -1 is downloaded all the same", 4096, 4096, false, kAll, true},
      // Large enough that storage grows in several steps when no length is declared.
      {"large image, declared length", 300000, 300000, false, 0, true},
      {"large image without a declared length", 300000, 300001, true, 0, true},
      {"large image one byte short without a declared length", 300000, 299999, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve("/image", pattern(c.bodySize), c.chunked);
    const FirmwareDownload got = DownloadFirmwareImage(fetch, image(c.imageSize, c.mode), SchemeRule::HttpOrHttps);
    // A stream exists in every case: the open happened even where the body then fell short.
    EXPECT_NE(got.stream, nullptr);
    ASSERT_EQ(got.image.has_value(), c.image);
    EXPECT_EQ(got.failure.has_value(), !c.image) << "no image without its reason";
    if (got.image) {
      EXPECT_EQ(*got.image, patternImage(c.imageSize));
      // Capacity equal to imageSize: even the 300000-byte chunked cases, read in 8192-byte writes,
      // must leave no spare storage.
      EXPECT_EQ(got.image->capacity(), c.imageSize);
    }
  }
}

TEST_F(FirmwareServiceTest, NothingIsOpenedWithoutASizeOrAboveTheLimit) {
  serve("/image", pattern(100));
  // A size of 0, or one above kMaxImageSize (kAll included), is refused before any request, so the
  // service records none.
  for (const std::uint32_t size : {0u, kMaxImageSize + 1, kAll}) {
    SCOPED_TRACE(size);
    const FirmwareDownload got = DownloadFirmwareImage(fetch, image(size), SchemeRule::HttpOrHttps);
    EXPECT_EQ(got.stream, nullptr);
    EXPECT_FALSE(got.image);
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(FirmwareServiceTest, SizeAtTheLimitWithAShortBodyGivesNoImage) {
  // At the limit itself the open goes ahead; the 1000-byte chunked body then falls short and no
  // image results.
  serve("/image", pattern(1000), true);
  const FirmwareDownload got = DownloadFirmwareImage(fetch, image(kMaxImageSize), SchemeRule::HttpOrHttps);
  EXPECT_NE(got.stream, nullptr);
  EXPECT_FALSE(got.image);
}

TEST_F(FirmwareServiceTest, DeclaredLengthBelowImageSizeEndsTheDownloadUnread) {
  serve("/image", "0123456789");
  // The declared length of 10 is already below 4096, so the download ends before reading and the
  // stream keeps all 10 bytes.
  const FirmwareDownload got = DownloadFirmwareImage(fetch, image(4096), SchemeRule::HttpOrHttps);
  ASSERT_NE(got.stream, nullptr);
  EXPECT_FALSE(got.image);
  // The download read nothing: the whole body is still there.
  EXPECT_EQ(got.stream->read(100), "0123456789");
}

TEST_F(FirmwareServiceTest, NoStreamAndNoImageWhenTheOpenFails) {
  service.route("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(pattern(8192), "application/octet-stream");
  });
  const std::string schemeLess = service.url("/missing").substr(std::string("http://").size());
  const struct {
    std::string url;
    std::string failure;  // the reason the download carries
  } cases[] = {
      {service.url("/missing"), "request failed: HTTP status 404; URL \"" + service.url("/missing") + "\""},
      {std::string(), "request failed: the URL is empty, names no scheme or holds a control character, and is never "
                      "sent: \"\""},
      // What libcurl would guess to be http is never guessed at, as on Windows.
      {schemeLess, "request failed: the URL is empty, names no scheme or holds a control character, and is never sent: \"" +
                       schemeLess + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    FirmwareDescriptor descriptor = image(4096);
    descriptor.imageUrl = c.url;
    const FirmwareDownload got = DownloadFirmwareImage(fetch, descriptor, SchemeRule::HttpOrHttps);
    EXPECT_EQ(got.stream, nullptr);
    EXPECT_FALSE(got.image);
    ASSERT_TRUE(got.failure);
    EXPECT_EQ(got.failure->text(), c.failure);
  }
}

TEST_F(FirmwareServiceTest, AnHttpImageOfAnHttpsServiceIsNeverRequested) {
  serve("/image", pattern(4096));
  // Under HttpsOnly an http image URL is refused with no request and no stream.
  const FirmwareDownload got = DownloadFirmwareImage(fetch, image(4096), SchemeRule::HttpsOnly);
  EXPECT_EQ(got.stream, nullptr);
  EXPECT_FALSE(got.image);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(FirmwareServiceTest, ABodyStalledMidwayGivesNoImage) {
  // The declared length is 4096 but only 1000 bytes come. Later provider calls block on the gate
  // until the fixture releases it, then return false.
  service.route("/image", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(4096, "application/octet-stream",
                             [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(pattern(1000).data(), 1000);
                               gate.wait();
                               return false;
                             });
  });
  // With these limits the download ends while the body is stalled; the stream was opened, so it is
  // returned, but with no image.
  const FirmwareDownload got =
      DownloadFirmwareImage(fetch, image(4096), SchemeRule::HttpOrHttps, FetchLimits{1000ms, 0ms, 200ms});
  EXPECT_NE(got.stream, nullptr);
  EXPECT_FALSE(got.image);
}

TEST_F(FirmwareServiceTest, TheReplysUrlWithItsLineEndIsTheImageOpened) {
  // The reply's URL keeps its CR LF, yet opening it still fetches /image: the line end never
  // reaches the request path the service records.
  serve(testsupport::TestService::kFirmwarePath, "2,0,0,4096," + service.url("/image") + "\r\n");
  serve("/image", pattern(4096));
  const FirmwareDescriptor descriptor = QueryFirmwareDescriptor(fetch, service.baseUrl(), 0x1DD2, 0x1234).descriptor;
  EXPECT_EQ(descriptor.imageUrl, service.url("/image") + "\r\n");
  const FirmwareDownload got = DownloadFirmwareImage(fetch, descriptor, SchemeRule::HttpOrHttps);
  ASSERT_TRUE(got.image);
  EXPECT_EQ(*got.image, patternImage(4096));
  EXPECT_EQ(service.requests().back(), "/image");
}

}  // namespace
}  // namespace service
