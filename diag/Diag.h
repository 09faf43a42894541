#pragma once

#include <string>
#include <string_view>

// Diagnostics of the core: why a failure that the program swallows happened. The program shows
// no errors and logs nothing by default; a front end that wants the messages installs a sink
// (the Qt front ends one that maps each category onto a QLoggingCategory, so that
// QT_LOGGING_RULES turns them on). Without a sink nothing is formatted: each message is made by
// a callable that runs only when its category and level are on.
namespace diag {

// One category per layer of the core.
enum class Category { Hid, Discovery, Service, Transfer };
inline constexpr int kCategoryCount = 4;

// "quorvel.hid", "quorvel.discovery", "quorvel.service", "quorvel.transfer".
const char* categoryName(Category category) noexcept;

enum class Level {
  Debug,    // what the program did and decided, for following a run
  Warning,  // a failure that the program swallows, and why it happened
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Category category, Level level) const = 0;
  // Called only for a category and level that enabled() turned on, on the thread that logs.
  virtual void write(Category category, Level level, std::string_view message) = 0;
};

// Makes `sink` the process's sink (null: none, the default). The caller keeps it alive while it
// is installed. Returns the sink installed before.
Sink* installSink(Sink* sink) noexcept;

bool enabled(Category category, Level level) noexcept;
void write(Category category, Level level, std::string_view message) noexcept;

// Logs what `makeMessage()` returns (a std::string), calling it only when the category and
// level are on.
template <typename MakeMessage>
void log(Category category, Level level, MakeMessage&& makeMessage) {
  if (enabled(category, level)) write(category, level, makeMessage());
}
template <typename MakeMessage>
void warning(Category category, MakeMessage&& makeMessage) {
  log(category, Level::Warning, makeMessage);
}
template <typename MakeMessage>
void debug(Category category, MakeMessage&& makeMessage) {
  log(category, Level::Debug, makeMessage);
}

// Installs a sink for its own lifetime and puts the one before it back.
class ScopedSink {
 public:
  explicit ScopedSink(Sink& sink) : m_previous(installSink(&sink)) {}
  ~ScopedSink() { installSink(m_previous); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink* m_previous;
};

// Text from outside (a reply, a URL, a device string) as a message shows it: quoted, at most
// `limit` bytes of it, with control characters, quotes, backslashes and bytes above 0x7E
// written as \xHH, so that a message is always one line of plain text.
std::string quoted(std::string_view text, std::size_t limit = 200);

}  // namespace diag
