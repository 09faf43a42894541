/*
 * Parses QT_LOGGING_RULES text into an ordered list of rules and answers, for a category name and
 * level, what the last matching rule says. RulesSink asks once per category and level when it is
 * built and keeps the answers in a table, so each later check is only a lookup.
 */
#include "diag/LoggingRules.h"

namespace diag {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

const char* levelName(Level level) { return level == Level::Debug ? "debug" : "warning"; }

}  // namespace

LoggingRules::LoggingRules(std::string_view text) {
  while (!text.empty()) {
    // For the last rule this is npos: substr takes the rest, then the text is emptied and the loop
    // ends.
    const std::size_t end = text.find_first_of(";\n");
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view value = trimmed(line.substr(equals + 1));
    std::string_view pattern = trimmed(line.substr(0, equals));
    // Lines without '=', or with a value other than exactly true or false, are skipped, and so are
    // blank lines.
    if (value != "true" && value != "false") continue;
    Rule rule;
    rule.on = value == "true";
    for (const char* level : {"debug", "info", "warning", "critical"}) {
      const std::string suffix = std::string(".") + level;
      // The longer-than check stops a pattern that is only ".debug" from becoming empty.
      // "quorvel.*.debug" gives level debug and pattern "quorvel.*".
      if (pattern.size() > suffix.size() && pattern.ends_with(suffix)) {
        rule.level = level;
        pattern.remove_suffix(suffix.size());
        break;
      }
    }
    if (pattern.starts_with('*')) {
      rule.anyPrefix = true;
      pattern.remove_prefix(1);
    }
    if (pattern.ends_with('*')) {
      rule.anySuffix = true;
      pattern.remove_suffix(1);
    }
    // Qt takes '*' only at either end; a rule with one inside matches nothing.
    if (pattern.find('*') != std::string_view::npos) continue;
    // "quorvel.*" is stored as "quorvel." with anySuffix, which matches all four categories. "*"
    // alone is stored empty with anyPrefix, which matches every name.
    rule.category = pattern;
    m_rules.push_back(std::move(rule));
  }
}

bool LoggingRules::enabled(std::string_view categoryName, Level level) const {
  bool on = false;
  for (const Rule& rule : m_rules) {
    // Level has only debug and warning, so a rule naming info or critical never matches.
    if (!rule.level.empty() && rule.level != levelName(level)) continue;
    bool matches = false;
    if (rule.anyPrefix && rule.anySuffix) {
      matches = categoryName.find(rule.category) != std::string_view::npos;
    } else if (rule.anyPrefix) {
      matches = categoryName.ends_with(rule.category);
    } else if (rule.anySuffix) {
      matches = categoryName.starts_with(rule.category);
    } else {
      matches = categoryName == rule.category;
    }
    // Later matches overwrite earlier ones, so "*=true;quorvel.hid=false" turns on every category
    // except quorvel.hid.
    if (matches) on = rule.on;
  }
  return on;
}

RulesSink::RulesSink(LoggingRules rules, Output output) : m_output(output) {
  for (int c = 0; c < kCategoryCount; ++c) {
    const char* name = categoryName(static_cast<Category>(c));
    m_enabled[c][0] = rules.enabled(name, Level::Debug);
    m_enabled[c][1] = rules.enabled(name, Level::Warning);
  }
}

bool RulesSink::enabled(Category category, Level level) const {
  // Column 0 is debug and column 1 is warning, as the constructor filled them.
  return m_enabled[static_cast<int>(category)][level == Level::Debug ? 0 : 1];
}

void RulesSink::write(Category category, Level level, std::string_view message) {
  std::string line = categoryName(category);
  line += level == Level::Debug ? ": " : ": warning: ";
  line += message;
  m_output(line);
}

}  // namespace diag
