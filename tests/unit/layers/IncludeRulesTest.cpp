// The dependency arrows, as data: every `#include "folder/..."` of the program's sources must
// follow allowed-includes.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Rules = std::map<std::string, std::set<std::string>>;

// The generated headers live under "quorvel/" in the build tree and belong to res.
const std::map<std::string, std::string> kAliases = {{"quorvel", "res"}};

// Each rule line has the form "folder: allowed folders…". Blank lines, lines starting with '#' and
// lines without a colon are skipped. The folder is the text before the colon, untrimmed. A line
// such as "ui:" makes the folder known while it may reach no other folder. Repeated lines for one
// folder add to the same set.
Rules parseRules(const std::string& text) {
  Rules rules;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::set<std::string>& allowed = rules[line.substr(0, colon)];
    std::istringstream words(line.substr(colon + 1));
    for (std::string word; words >> word;) allowed.insert(word);
  }
  return rules;
}

// The most specific folder of the rules that holds `path`; empty when none does.
std::string folderOf(const std::string& path, const Rules& rules) {
  std::string best;
  for (const auto& [folder, allowed] : rules) {
    // rfind(…, 0) == 0 tests for a prefix. The appended "/" keeps "ui" from taking "uix/A.h". The
    // longest match wins whatever the map order, so "ui/qt/X.h" belongs to ui/qt and not to ui. A
    // folder with no rule line, such as app/qt, falls to its nearest ruled parent, here app.
    if (path.rfind(folder + "/", 0) == 0 && folder.size() > best.size()) best = folder;
  }
  return best;
}

struct Source {
  std::string path;  // relative to the source tree
  std::string text;
};

// Every include of a project folder that the file's folder may not reach, as "file -> include".
std::vector<std::string> violations(const Rules& rules, const std::vector<Source>& sources) {
  // Only quoted includes match, with any white space around '#' and "include", as in "  #  include
  // \"app/…\"". Angle-bracket includes never match. The regex is static so it is built once for
  // all calls.
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> found;
  for (const Source& source : sources) {
    const std::string from = folderOf(source.path, rules);
    if (from.empty()) continue;  // not a file of the program
    std::istringstream lines(source.text);
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      std::string target = match[1];
      // A quoted include without a folder, such as "httplib.h", cannot name a project folder and
      // is skipped.
      if (target.find('/') == std::string::npos) continue;  // a library's own header
      const std::string head = target.substr(0, target.find('/'));
      // The alias changes only the path used for the folder lookup: "quorvel/Version.h" is judged
      // as "res/Version.h", while the report still shows the include as written.
      if (const auto alias = kAliases.find(head); alias != kAliases.end()) target = alias->second + target.substr(head.size());
      const std::string to = folderOf(target, rules);
      // A target in no ruled folder is always a violation, and the file's own folder is always
      // allowed. rules.at(from) cannot throw, since from came out of rules. For example, transfer
      // including "ui/qt/…" finds to == "ui/qt", which transfer's set {ui} lacks.
      const bool allowed = !to.empty() && (to == from || rules.at(from).count(to) != 0);
      if (!allowed) found.push_back(source.path + " -> " + match[1].str());
    }
  }
  return found;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The source tree root, taken from the QUORVEL_SOURCE_DIR definition the build gives this test.
const fs::path kSourceDir = QUORVEL_SOURCE_DIR;

Rules projectRules() { return parseRules(readFile(kSourceDir / "tests/unit/layers/allowed-includes.txt")); }

TEST(IncludeRules, FindIncludesThatGoAgainstTheArrows) {
  // A small rule set that exercises each path through violations: a ruled subfolder (ui/qt), a
  // folder with no arrows, a folder left out (sim is ruled but reachable from none) and, through
  // fakes, one the rules do not know.
  const Rules rules = parseRules("app: transfer ui ui/qt res\ntransfer: ui\nui:\nui/qt: ui\nres:\nsim:\n");
  struct Case {
    const char* name;
    Source source;
    bool violates;
  };
  const Case cases[] = {
      {"down an arrow", {"app/A.cpp", "#include \"transfer/B.h\"\n"}, false},
      {"within the folder", {"transfer/A.cpp", "#include \"transfer/B.h\"\n"}, false},
      {"the Qt-free interfaces", {"transfer/A.cpp", "#include \"ui/Controls.h\"\n"}, false},
      {"logic reaching Qt", {"transfer/A.cpp", "#include \"ui/qt/CListBox.h\"\n"}, true},
      {"up an arrow", {"transfer/A.cpp", "  #  include \"app/CUpdaterDlg.h\"\n"}, true},
      {"the program reaching the simulation", {"app/qt/main.cpp", "#include \"sim/Rig.h\"\n"}, true},
      {"a folder the rules do not know", {"ui/A.h", "#include \"fakes/FakeClock.h\"\n"}, true},
      {"a generated header is res's", {"app/A.cpp", "#include \"quorvel/Version.h\"\n"}, false},
      {"a generated header from below", {"transfer/A.cpp", "#include \"quorvel/BuildSettings.h\"\n"}, true},
      {"library headers are not checked", {"transfer/A.cpp", "#include <QWidget>\n#include \"httplib.h\"\n"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case holds one file with at most one project include, so it yields either no violation
    // or exactly one.
    EXPECT_EQ(violations(rules, {c.source}).size(), c.violates ? 1U : 0U);
  }
}

TEST(IncludeRules, TheProgramFollowsItsArrows) {
  const Rules rules = projectRules();
  // A rules file that cannot be read parses to no rules. That would scan no sources and pass for
  // lack of anything to check, so the presence of a known folder shows that the file was read.
  ASSERT_TRUE(rules.count("discovery")) << "allowed-includes.txt was not read";
  std::vector<Source> sources;
  for (const auto& [folder, allowed] : rules) {
    // Each ruled folder must exist under the source root, since the iterator throws on a missing
    // one. Files with extensions other than .cpp, .h and .in are skipped.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kSourceDir / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".in")) continue;
      const std::string path = fs::relative(entry.path(), kSourceDir).generic_string();
      // A subfolder with rules of its own is read under those.
      if (folderOf(path, rules) != folder) continue;
      sources.push_back({path, readFile(entry.path())});
    }
  }
  // A lower bound on the file count catches a wrong source root, which would otherwise give an
  // empty list and no violations.
  EXPECT_GT(sources.size(), 50U) << "the program's sources were not found under " << kSourceDir;
  const std::vector<std::string> found = violations(rules, sources);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

}  // namespace
