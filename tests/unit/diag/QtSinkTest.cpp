// The Qt programs' sink: one QLoggingCategory per layer, silent until Qt's rules turn it on.
#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <string>
#include <vector>

#include "diag/qt/QtSink.h"

namespace diag {
namespace {

// Filled by keep and cleared in SetUp, so each test sees only its own messages.
std::vector<std::string> g_messages;

// Installed as Qt's message handler; records each message as "<level> <category>: <text>", tagging
// any type other than warning or debug as other.
void keep(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  g_messages.push_back(std::string(type == QtWarningMsg ? "warning " : type == QtDebugMsg ? "debug " : "other ") +
                       context.category + ": " + message.toStdString());
}

// Each test installs keep and, afterwards, clears Qt's filter rules and restores the earlier
// handler, so one test's rules and handler never leak into the next. The QtSink member lives for
// the whole test.
class QtSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    m_previous = qInstallMessageHandler(keep);
  }
  void TearDown() override {
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(m_previous);
  }

  // Whatever handler was installed before SetUp, put back by TearDown.
  QtMessageHandler m_previous = nullptr;
  QtSink m_sink;
};

// With no filter rules set, all four categories are off at both levels and a warning produces no
// Qt message.
TEST_F(QtSinkTest, SaysNothingUntilARuleTurnsACategoryOn) {
  for (const Category category : {Category::Hid, Category::Discovery, Category::Service, Category::Transfer}) {
    EXPECT_FALSE(enabled(category, Level::Warning));
    EXPECT_FALSE(enabled(category, Level::Debug));
  }
  warning(Category::Hid, [] { return std::string("unseen"); });
  EXPECT_TRUE(g_messages.empty());
}

// Every quorvel category is turned on and then transfer's debug level off again, so only that line
// is missing; the percent sign comes through as text.
TEST_F(QtSinkTest, MapsEachCategoryAndLevelOntoQtsOwn) {
  QLoggingCategory::setFilterRules(QStringLiteral("quorvel.*=true\nquorvel.transfer.debug=false"));
  warning(Category::Hid, [] { return std::string("open refused: 100% sure"); });
  debug(Category::Discovery, [] { return std::string("scan"); });
  warning(Category::Service, [] { return std::string("HTTP status 404"); });
  debug(Category::Transfer, [] { return std::string("unseen"); });
  warning(Category::Transfer, [] { return std::string("gave up"); });
  EXPECT_EQ(g_messages, (std::vector<std::string>{"warning quorvel.hid: open refused: 100% sure",
                                                  "debug quorvel.discovery: scan",
                                                  "warning quorvel.service: HTTP status 404",
                                                  "warning quorvel.transfer: gave up"}));
}

}  // namespace
}  // namespace diag
