#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diag/Diag.h"

namespace diag {

// The rules of QT_LOGGING_RULES, read as Qt reads them, for a front end without Qt (Windows):
// rules separated by ';' or line breaks, each "<category>[.<level>]=true|false", where the
// category may begin or end with '*' (any text) and the level is debug, info, warning or
// critical (no level: all of them). The last rule that matches decides; nothing matches: off.
class LoggingRules {
 public:
  LoggingRules() = default;
  explicit LoggingRules(std::string_view text);

  bool enabled(std::string_view categoryName, Level level) const;
  bool empty() const { return m_rules.empty(); }

 private:
  struct Rule {
    std::string category;  // without the '*' of either end
    bool anyPrefix = false;
    bool anySuffix = false;
    std::string level;  // empty: every level
    bool on = false;
  };
  std::vector<Rule> m_rules;
};

// A sink that writes "<category>: <message>" lines through `output`, for the categories and
// levels that `rules` turn on.
class RulesSink final : public Sink {
 public:
  using Output = void (*)(std::string_view line);
  RulesSink(LoggingRules rules, Output output);
  bool enabled(Category category, Level level) const override;
  void write(Category category, Level level, std::string_view message) override;

 private:
  bool m_enabled[kCategoryCount][2] = {};
  Output m_output;
};

}  // namespace diag
