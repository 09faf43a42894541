/*
 * Keeps the process's one sink in an atomic pointer that installSink swaps and each check loads,
 * so a sink can change while other threads log. It also names each category and turns outside text
 * into a quoted single line.
 */
#include "diag/Diag.h"

#include <atomic>
#include <cstdio>

namespace diag {

namespace {

std::atomic<Sink*> g_sink{nullptr};

}  // namespace

const char* categoryName(Category category) noexcept {
  switch (category) {
    case Category::Hid:
      return "quorvel.hid";
    case Category::Discovery:
      return "quorvel.discovery";
    case Category::Service:
      return "quorvel.service";
    case Category::Transfer:
      return "quorvel.transfer";
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  return "quorvel";
}

Sink* installSink(Sink* sink) noexcept { return g_sink.exchange(sink); }

bool enabled(Category category, Level level) noexcept {
  const Sink* sink = g_sink.load(std::memory_order_acquire);
  return sink != nullptr && sink->enabled(category, level);
}

void write(Category category, Level level, std::string_view message) noexcept {
  Sink* sink = g_sink.load(std::memory_order_acquire);
  // Checked again here because write can be called directly, without log's enabled() test.
  if (sink == nullptr || !sink->enabled(category, level)) return;
  // A diagnostic must never be the reason a program fails: whatever the sink throws stops here.
  try {
    sink->write(category, level, message);
  } catch (...) {
  }
}

std::string quoted(std::string_view text, std::size_t limit) {
  std::string out = "\"";
  // A limit of 3 on "abcdef" shows "abc" and appends " (6 bytes, cut)".
  const std::size_t shown = text.size() < limit ? text.size() : limit;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\') {
      char escape[5];
      // The four characters of \xHH plus the terminating NUL fill escape exactly; a quote becomes
      // \x22.
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
      out += escape;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  if (shown < text.size()) out += " (" + std::to_string(text.size()) + " bytes, cut)";
  return out;
}

}  // namespace diag
