// What the fetch makes of a URL before it goes to the HTTP client, and which schemes a service
// may use.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/Url.h"

namespace service {
namespace {

struct UrlCase {
  const char* name;
  std::string url;
  std::optional<std::string> expected;
};

// Leading and trailing spaces, tabs, CRs and LFs are trimmed, but a vertical tab is not, so it
// stays and is refused as a control character. Each inner space becomes %20, so two spaces give
// %20%20. Any other byte below 0x20, or 0x7f, is refused, while bytes from 0x80 up pass untouched.
// The URL needs a scheme that starts with a letter and is followed by "://".
TEST(normalizeFetchUrl, TrimsEncodesSpacesAndRefusesControlCharactersAndMissingSchemes) {
  // The zero-byte case builds its string with an explicit length of 12 so the zero stays inside
  // it; the const char* constructor alone would stop at the zero.
  const UrlCase cases[] = {
      {"unchanged", "http://h/p?a=1", "http://h/p?a=1"},
      {"a reply's CR LF", "http://h/p\r\n", "http://h/p"},
      {"spaces, tabs and line ends at both ends", " \t\r\n http://h/p \t\n\r", "http://h/p"},
      {"inner spaces", "http://h/a b  c", "http://h/a%20b%20%20c"},
      {"only white space", " \r\n\t", std::nullopt},
      {"empty", "", std::nullopt},
      {"inner tab", "http://h/a\tb", std::nullopt},
      {"inner CR LF", "http://h/a\r\nHost: x", std::nullopt},
      {"inner zero byte", std::string("http://h/a\0b", 12), std::nullopt},
      {"SOH", "http://h/\x01", std::nullopt},
      {"DEL", "http://h/\x7f", std::nullopt},
      {"trailing vertical tab is not trimmed", "http://h/p\v", std::nullopt},
      {"8-bit bytes are left to the client", "http://h/\xC3\xA9", "http://h/\xC3\xA9"},
      {"any scheme is the client's to refuse", "ftp://h/p", "ftp://h/p"},
      {"no scheme: never guessed", "h/p", std::nullopt},
      {"a host and port without a scheme", "127.0.0.1:8080/p", std::nullopt},
      {"no scheme after trimming", " \r\nh/p\r\n", std::nullopt},
      {"scheme-relative", "//h/p", std::nullopt},
      {"a scheme without //", "http:h/p", std::nullopt},
      {"a scheme that begins with a digit", "1http://h/p", std::nullopt},
      {"a space inside the scheme", "ht tp://h/p", std::nullopt},
  };
  // SCOPED_TRACE attaches each case's name to any failure inside the loop, so a failing
  // expectation says which URL broke.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeFetchUrl(c.url), c.expected);
  }
}

// Only a base URL whose scheme, after the same trimming the fetch does and ignoring case, is
// exactly http gets HttpOrHttps. Everything else gets the stricter HttpsOnly, including URLs the
// fetch would refuse outright.
TEST(schemeRuleFor, OnlyAnHttpServiceMayUseHttp) {
  struct Case {
    const char* name;
    std::string baseUrl;
    SchemeRule expected;
  };
  // The control-character case has an http scheme yet still gets HttpsOnly. The rule follows the
  // URL as the fetch would accept it, not just its first letters.
  const Case cases[] = {
      {"http", "http://h/scripts/firmware.php", SchemeRule::HttpOrHttps},
      {"HTTP in capitals", "HTTP://h/p", SchemeRule::HttpOrHttps},
      {"http with a port and a query", "http://127.0.0.1:8080/p?a=1", SchemeRule::HttpOrHttps},
      {"http trimmed as the fetch trims", " \thttp://h/p\r\n", SchemeRule::HttpOrHttps},

      {"https", "https://h/scripts/firmware.php", SchemeRule::HttpsOnly},
      {"HTTPS in capitals", "HTTPS://h/p", SchemeRule::HttpsOnly},
      {"https trimmed", "\r\n https://h/p ", SchemeRule::HttpsOnly},
      {"an http-like scheme", "httpx://h/p", SchemeRule::HttpsOnly},
      {"a file", "file:///etc/passwd", SchemeRule::HttpsOnly},
      {"no scheme: never sent", "h/p", SchemeRule::HttpsOnly},
      {"a host and port without a scheme: never sent", "127.0.0.1:8080/p", SchemeRule::HttpsOnly},
      {"no scheme on an ftp host: never sent", "ftp.example.com/p", SchemeRule::HttpsOnly},
      {"empty", "", SchemeRule::HttpsOnly},
      {"a control character: never sent", "http://h/\x01", SchemeRule::HttpsOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(schemeRuleFor(c.baseUrl), c.expected);
  }
}

TEST(urlScheme, IsTheLowerCaseSchemeBeforeColonSlashSlash) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"http://h/p", "http"}, {"HTTPS://h/p", "https"}, {"svn+ssh://h/p", "svn+ssh"}, {"a.b-c://h", "a.b-c"},
      {"h/p", ""},            {"://h/p", ""},           {"1a://h/p", ""},           {"h/p?u=http://x", ""},
      {"mailto:a@h", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(urlScheme(c.url), c.expected);
  }
}

}  // namespace
}  // namespace service
