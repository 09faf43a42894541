// The diagnostics seam: nothing is made or written without a sink, and QT_LOGGING_RULES read as
// Qt reads it for the Windows program's sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiagCapture.h"
#include "diag/Diag.h"
#include "diag/LoggingRules.h"

namespace diag {
namespace {

// With no sink installed, the message lambda must never run and enabled reports false; the counter
// proves the text was never built, not only that nothing was written.
TEST(Diag, WithoutASinkNothingIsMadeOrWritten) {
  int made = 0;
  warning(Category::Hid, [&] {
    ++made;
    return std::string("never");
  });
  EXPECT_FALSE(enabled(Category::Service, Level::Warning));
  EXPECT_EQ(made, 0);
}

// Sinks nest: while inner lives it alone receives lines, and its destruction puts outer back, so
// the later debug line reaches outer only. A captured line reads "<category> <level>: <text>".
TEST(Diag, ASinkGetsWhatItTurnsOnAndTheOneBeforeItComesBack) {
  testsupport::DiagCapture outer;
  {
    testsupport::DiagCapture inner;
    warning(Category::Transfer, [] { return std::string("inner"); });
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"quorvel.transfer warning: inner"});
  }
  debug(Category::Discovery, [] { return std::string("outer"); });
  EXPECT_EQ(outer.lines(), std::vector<std::string>{"quorvel.discovery debug: outer"});
}

// quoted wraps the text in double quotes and writes control bytes, the quote, the backslash and
// bytes from 0x80 up as \xHH, so the result stays on one line; a length argument keeps that many
// bytes and appends the full size with "cut".
TEST(Diag, QuotedTextIsOneLineOfPlainText) {
  EXPECT_EQ(diag::quoted("abc"), "\"abc\"");
  // The explicit length 7 keeps the trailing zero byte, which a plain literal would end the string
  // at.
  EXPECT_EQ(diag::quoted(std::string("a\r\n\"\\\x80\0", 7)), "\"a\\x0D\\x0A\\x22\\x5C\\x80\\x00\"");
  EXPECT_EQ(diag::quoted("abcdef", 3), "\"abc\" (6 bytes, cut)");
}

// From the rows: a star may lead, trail or both, but one in the middle matches nothing; only true
// and false count as values; rules split on ';' or a line end with spaces trimmed, malformed ones
// are skipped, and a later rule overrides an earlier one, so the order of the last two mixed rows
// decides them.
TEST(LoggingRules, ReadAsQtReadsThem) {
  const struct {
    const char* rules;
    const char* category;
    Level level;
    bool on;
  } cases[] = {
      {"", "quorvel.hid", Level::Warning, false},
      {"quorvel.*=true", "quorvel.hid", Level::Debug, true},
      {"quorvel.*=true", "quorvelx", Level::Debug, false},
      {"*=true", "quorvel.transfer", Level::Warning, true},
      {"*.service=true", "quorvel.service", Level::Warning, true},
      {"*hid*=true", "quorvel.hid", Level::Debug, true},
      {"quorvel.hid=true", "quorvel.hidden", Level::Warning, false},
      {"quorvel.hid.warning=true", "quorvel.hid", Level::Warning, true},
      {"quorvel.hid.warning=true", "quorvel.hid", Level::Debug, false},
      {"quorvel.*.debug=true", "quorvel.hid", Level::Debug, true},
      {"quorvel.*=true;quorvel.hid=false", "quorvel.hid", Level::Warning, false},
      {"quorvel.hid=false\n quorvel.* = true ", "quorvel.hid", Level::Warning, true},
      {"quorvel.*=yes", "quorvel.hid", Level::Warning, false},
      {"quor*vel.hid=true", "quorvel.hid", Level::Warning, false},
      {"no rule here;=true;quorvel.service=true", "quorvel.service", Level::Debug, true},
  };
  for (const auto& c : cases) {
    // The trace names both the rule text and the category, so a failing row can be told apart.
    SCOPED_TRACE(std::string(c.rules) + " / " + c.category);
    EXPECT_EQ(LoggingRules(c.rules).enabled(c.category, c.level), c.on);
  }
}

// The writer lambda captures nothing, so what it writes lands in this file-level vector, which the
// test clears first.
std::vector<std::string> g_written;

// The rules turn service on at both levels and hid at warning only, so "d" and the transfer line
// are dropped. RulesSink formats warnings as "<category>: warning: <text>" and debug lines as
// "<category>: <text>".
TEST(RulesSink, WritesTheLinesOfTheCategoriesItsRulesTurnOn) {
  g_written.clear();
  RulesSink sink(LoggingRules("quorvel.service=true;quorvel.hid.warning=true"),
                 [](std::string_view line) { g_written.emplace_back(line); });
  // The sink receives lines only while this object lives.
  const ScopedSink installed(sink);
  warning(Category::Service, [] { return std::string("a"); });
  debug(Category::Service, [] { return std::string("b"); });
  warning(Category::Hid, [] { return std::string("c"); });
  debug(Category::Hid, [] { return std::string("d"); });
  warning(Category::Transfer, [] { return std::string("e"); });
  EXPECT_EQ(g_written, (std::vector<std::string>{"quorvel.service: warning: a", "quorvel.service: b",
                                                 "quorvel.hid: warning: c"}));
}

}  // namespace
}  // namespace diag
