/*
 * Reads the words after the program's name as one command and runs it. "-h", "--help" and
 * "--version" are answered before the command is looked up. The parser is then given only the
 * options that the named command takes, so an option of another command fails to parse as unknown.
 * Every usage fault goes to the error stream with exit status kExitUsage.
 */
#include "cli/CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>

#include "cli/Commands.h"
#include "cli/Help.h"

namespace cli {

namespace {

// Returns kExitUsage so that callers can return its result directly.
int usageError(const Console& console, const std::string& message) {
  std::fprintf(console.err, "quorvel-cli: %s\nTry 'quorvel-cli --help'.\n", message.c_str());
  return kExitUsage;
}

// Decodes with the local 8-bit encoding; serials are turned back with toLocal8Bit, so they arrive
// as they were typed.
QString fromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, const CliEnvironment& environment) {
  const Console& console = environment.console;
  if (arguments.empty()) return usageError(console, "no command given");
  const std::string& command = arguments.front();
  if (command == "-h" || command == "--help") {
    std::fputs(programHelp(), console.out);
    return kExitOk;
  }
  if (command == "--version") {
    std::fputs(versionText().c_str(), console.out);
    return kExitOk;
  }
  // A null help text means the name is not a command, so this one lookup both checks the name and
  // supplies the command's own help.
  const char* help = commandHelp(command);
  if (!help) return usageError(console, "'" + command + "' is not a command");

  QCommandLineParser parser;
  const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption jsonOption(QStringLiteral("json"));
  const QCommandLineOption serialOption(QStringLiteral("serial"), QString(), QStringLiteral("S"));
  const QCommandLineOption udevRuleOption(QStringLiteral("udev-rule"));
  parser.addOption(helpOption);
  if (command == "list") parser.addOption(jsonOption);
  if (command == "update") parser.addOption(serialOption);
  if (command == "diagnose") parser.addOption(udevRuleOption);

  // The parser takes the first word as the program's name.
  QStringList words{QStringLiteral("quorvel-cli")};
  for (auto it = arguments.begin() + 1; it != arguments.end(); ++it) words.append(fromLocal(*it));
  if (!parser.parse(words)) return usageError(console, command + ": " + parser.errorText().toStdString());
  // Commands take options only: a leftover word such as "list foo" is refused here.
  if (!parser.positionalArguments().isEmpty())
    return usageError(console, command + ": unexpected argument '" + parser.positionalArguments().front().toStdString() + "'");
  if (parser.isSet(helpOption)) {
    std::fputs(help, console.out);
    return kExitOk;
  }

  if (command == "list") return runList({parser.isSet(jsonOption)}, environment);
  if (command == "update") {
    UpdateOptions options;
    // "--serial" may repeat; each value is kept in order, for example "-S A -S B" gives {"A",
    // "B"}.
    for (const QString& serial : parser.values(serialOption)) options.serials.push_back(serial.toLocal8Bit().toStdString());
    return runUpdate(options, environment);
  }
  // Every other command that commandHelp accepted falls through to diagnose.
  return runDiagnose({parser.isSet(udevRuleOption)}, environment);
}

}  // namespace cli
