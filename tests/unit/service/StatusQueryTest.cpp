// The status query: its URL, what it takes of a body as the reply, whether it says the service
// ran out of time, and the reply read into a StatusReply.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "service/StatusQuery.h"

namespace service {
namespace {

// Replies read as latest,flag,label. Numbers are decimal, may have leading white space and a sign,
// and read negatives modulo 2^32 (-2 gives 0xFFFFFFFE). Magnitudes beyond 32 bits saturate.
// Reading stops at the first field that does not fit, leaving 0s and an empty label. Unlike the
// firmware descriptor, unread numbers default to 0, not all bits set.
TEST(StatusReplyParsing, ReadsFieldsUntilTheFirstMisfit) {
  struct Case {
    const char* name;
    std::string reply;
    std::uint32_t latest, flag;
    std::string label;
  };
  // In "105 ,1,x", 105 is read, then a space stands where the comma must be, so the flag stays 0
  // and the label stays empty. The label runs to the next comma, keeps line breaks and is cut at
  // 299 characters.
  const Case cases[] = {
      {"empty", "", 0, 0, ""},
      {"one number", "105", 105, 0, ""},
      {"full", "210,1,Beta", 210, 1, "Beta"},
      {"empty label", "105,0,", 105, 0, ""},
      {"label ends at the next comma", "210,1,Beta,rest", 210, 1, "Beta"},
      {"line break is part of the label", "210,1,Beta\r\n", 210, 1, "Beta\r\n"},
      {"white space before numbers", " \t\n105,\r 1,x", 105, 1, "x"},
      {"space before a comma stops", "105 ,1,x", 105, 0, ""},
      {"error page", "<html>105,1,x", 0, 0, ""},
      {"sign", "+105,-1,x", 105, 0xFFFFFFFFU, "x"},
      {"negative reads modulo 2^32", "-2,0,", 0xFFFFFFFEU, 0, ""},
      {"too large saturates", "99999999999,0,", 0xFFFFFFFFU, 0, ""},
      {"above 2^31 kept unsigned", "2147483648,0,", 2147483648U, 0, ""},
      {"sign without digits", "-,1,x", 0, 0, ""},
      {"label cut to 299", "1,1," + std::string(400, 'L'), 1, 1, std::string(299, 'L')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusReply reply = parseStatusReply(c.reply);
    EXPECT_EQ(reply.latestVersion, c.latest);
    EXPECT_EQ(reply.labelFlag, c.flag);
    EXPECT_EQ(reply.label, c.label);
  }
}

// Fields come in the order vid, pid, sn, ver, name, req=1. Vid and pid are four lower-case hex
// digits, and ver has at least three: 0x0104 gives "104", 0x0A05 gives "a05", 0 gives "000". The
// serial and name are percent-encoded: space as %20, '&' as %26, '#' as %23.
TEST(statusQueryUrl, FormatsTheQueryAndEncodesTheDeviceTexts) {
  EXPECT_EQ(statusQueryUrl("http://h/scripts/firmware.php", 0x16C0, 0x05B4, 0x0104, "Demo Unit", "000123"),
            "http://h/scripts/firmware.php?vid=16c0&pid=05b4&sn=000123&ver=104&name=Demo%20Unit&req=1");
  EXPECT_EQ(statusQueryUrl("B", 0x1DD2, 0x0001, 0x0A05, "a&b#c", "x y"),
            "B?vid=1dd2&pid=0001&sn=x%20y&ver=a05&name=a%26b%23c&req=1");
  EXPECT_EQ(statusQueryUrl("B", 0, 0, 0, "", ""), "B?vid=0000&pid=0000&sn=&ver=000&name=&req=1");
}

// One scripted answer of the service: how the open ends and, when it opens, the body that the one
// read delivers, whether a time limit ended it, and whether storage for it runs out instead.
struct ScriptedAnswer {
  // How tryOpen ends; only None hands back a stream.
  OpenFailure open = OpenFailure::None;
  std::string body;
  // What the stream's endedByTimeLimit reports after the body is delivered.
  bool endedByTimeLimit = false;
  // Makes the one read throw std::bad_alloc instead of returning the body.
  bool storageRunsOut = false;
};

// Records every URL it is asked to open and every read's byte limit. open goes through tryOpen, so
// both entry points are recorded the same way.
class ScriptedFetch final : public ServiceFetch {
 public:
  explicit ScriptedFetch(ScriptedAnswer answer) : m_answer(std::move(answer)) {}
  using ServiceFetch::open;
  using ServiceFetch::tryOpen;
  std::unique_ptr<ResponseStream> open(const std::string& url, const FetchLimits& limits, SchemeRule schemes) override {
    return tryOpen(url, limits, schemes).stream;
  }
  // A scripted failure returns no stream, so no read can follow. Otherwise the stream is bound to
  // this fetch and reads its answer.
  OpenResult tryOpen(const std::string& url, const FetchLimits&, SchemeRule) override {
    urls.push_back(url);
    if (m_answer.open != OpenFailure::None) return {nullptr, m_answer.open};
    return {std::make_unique<Stream>(*this), OpenFailure::None};
  }
  std::vector<std::string> urls;
  std::vector<std::size_t> readLimits;

 private:
  // Holds a reference to its fetch, which must outlive the stream; each read's limit is recorded
  // on the fetch.
  class Stream final : public ResponseStream {
   public:
    explicit Stream(ScriptedFetch& fetch) : m_fetch(fetch) {}
    std::optional<std::uint64_t> contentLength() const override { return std::nullopt; }
    std::string read(std::size_t maxBytes) override {
      m_fetch.readLimits.push_back(maxBytes);
      // The limit is recorded before the throw, so a read that runs out of storage still shows up
      // in readLimits.
      if (m_fetch.m_answer.storageRunsOut) throw std::bad_alloc();
      // Unlike a faulty stream, this one honours maxBytes, so any cut at 998 bytes must come from
      // QueryDeviceStatus itself.
      return m_fetch.m_answer.body.substr(0, maxBytes);
    }
    bool endedByTimeLimit() const override { return m_fetch.m_answer.endedByTimeLimit; }

   private:
    ScriptedFetch& m_fetch;
  };

  ScriptedAnswer m_answer;
};

// A body of 1 to 998 bytes is the reply, cut at its first zero byte. A body of 999 bytes or more
// is dropped whole, leaving an empty reply. timedOut is set when the open fails on its time limit
// or when the stream reports its body ended by one. Running out of storage gives an empty reply
// that did not time out.
TEST(QueryDeviceStatus, TakesABodyOf1To998BytesAndSaysWhetherTimeRanOut) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string reply;
    bool timedOut;
  };
  // 3 + 995 = 998 bytes, the largest body kept; one more space makes the 999-byte case.
  const std::string body998 = "105" + std::string(995, ' ');
  const Case cases[] = {
      {"a reply", {OpenFailure::None, "105,0,"}, "105,0,", false},
      {"998 bytes", {OpenFailure::None, body998}, body998, false},
      {"999 bytes are dropped whole", {OpenFailure::None, body998 + " "}, "", false},
      {"a longer body too", {OpenFailure::None, body998 + std::string(5000, ' ')}, "", false},
      {"cut at a zero byte", {OpenFailure::None, std::string("106\0,1,Beta", 11)}, "106", false},
      {"an empty body: the service knows nothing of the device", {OpenFailure::None, ""}, "", false},
      {"refused", {OpenFailure::Other}, "", false},
      {"no answer within the time limit", {OpenFailure::TimeLimit}, "", true},
      {"a body ended by a time limit is still the reply", {OpenFailure::None, "105", true}, "105", true},
      {"an empty body ended by a time limit", {OpenFailure::None, "", true}, "", true},
      {"storage that runs out", {OpenFailure::None, "105", false, true}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFetch fetch(c.answer);
    const StatusAnswer got = QueryDeviceStatus(fetch, "http://h/f.php", 0x16C0, 0x05B4, 0x0104, "Demo Unit", "000123");
    EXPECT_EQ(got.reply, c.reply);
    EXPECT_EQ(got.timedOut, c.timedOut);
    // Exactly one URL per query, so a failed or empty answer is never retried.
    EXPECT_EQ(fetch.urls, std::vector<std::string>{statusQueryUrl("http://h/f.php", 0x16C0, 0x05B4, 0x0104, "Demo Unit", "000123")});
    // A successful open is followed by exactly one read limited to kStatusReadLimit; a failed open
    // leads to no read at all.
    const std::vector<std::size_t> reads =
        c.answer.open == OpenFailure::None ? std::vector<std::size_t>{kStatusReadLimit} : std::vector<std::size_t>{};
    EXPECT_EQ(fetch.readLimits, reads);
  }
}

}  // namespace
}  // namespace service
