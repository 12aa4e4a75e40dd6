#include "secret_store_contract.h"
#include "settings/qt_keychain_secret_store.h"
#include "settings/settings_file.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sstream>

namespace corvane::settings {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_file;

// A service name of the test's own, so the tests never touch a player's real entry.
std::string test_service() {
    return "Corvane Launcher Test " + std::to_string(QCoreApplication::applicationPid());
}

// These tests need a Secret Service: run them through tests/run_with_keyring.sh.
class QtKeychainSecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no D-Bus session: run the tests through tests/run_with_keyring.sh";
        m_store.remove();
    }
    void TearDown() override { m_store.remove(); }

    // Items that the Secret Service holds under the test's service name, counted independently
    // of QtKeychain.
    int stored_item_count() {
        QProcess search;
        search.start("secret-tool",
                     {"search", "--all", "server", QString::fromStdString(test_service())});
        EXPECT_TRUE(search.waitForFinished(30000));
        const QString output =
            QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
        return static_cast<int>(output.count(QStringLiteral("label = ")));
    }

    QtKeychainSecretStore m_store{test_service()};
};

TEST_F(QtKeychainSecretStoreTest, KeepsOneEntryWhateverTheEmail) {
    secret_store_contract::keeps_one_entry_whatever_the_email(
        m_store, [this] { return stored_item_count(); });
}

TEST_F(QtKeychainSecretStoreTest, KeepsAnyTextExactly) {
    secret_store_contract::keeps_any_text_exactly(m_store, std::string(4096, 'p') + "한");
}

TEST_F(QtKeychainSecretStoreTest, RememberedLoginSurvivesARestart) {
    QtKeychainSecretStore next_start{test_service()};
    secret_store_contract::remembered_login_survives_a_restart(
        m_store, next_start, [this] { return stored_item_count(); });
}

struct ProbeResult {
    bool finished = false;
    int exit_code = -1;
    QString output;
};

ProbeResult run_probe(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(SECRET_STORE_PROBE), arguments);
    ProbeResult result;
    // A bound on the wait only so that a hanging store cannot hang the suite.
    result.finished = probe.waitForFinished(120000);
    if (!result.finished) {
        probe.kill();
        probe.waitForFinished();
    }
    result.exit_code = probe.exitCode();
    result.output = QString::fromUtf8(probe.readAllStandardOutput());
    return result;
}

// The probe's own settings file with a remembered login, so a load asks the store.
QStringList remembered_login_probe(const TempDir& temp, const char* operation) {
    std::filesystem::create_directories(temp.path() / "mc");
    write_file(temp.path() / "mc" / "launcher_settings.json",
               R"({"ram": "6 GB", "remember_me": true, "email": "probe@example.com"})");
    return {QString::fromLatin1(operation), QString::fromStdString((temp.path() / "mc").string()),
            QString::fromStdString(test_service())};
}

class UnreachableStoreTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreachableStoreTest, NoSessionBusFailsWithConsoleLine) {
    TempDir temp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS",
                       QString::fromStdString("unix:path=" + (temp.path() / "no-bus").string()));
    const ProbeResult result = run_probe(remembered_login_probe(temp, GetParam()), environment);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_code, 0);
    const QString prefix = std::string(GetParam()) == "load" ? "런처 구성 데이터 로드 실패: "
                                                             : "런처 구성 데이터 저장 오류: ";
    EXPECT_TRUE(result.output.startsWith(prefix)) << result.output.toStdString();
    EXPECT_FALSE(result.output.contains("probe-secret-password"));
    if (std::string(GetParam()) == "load") {
        // The steps before the store stay in effect.
        EXPECT_TRUE(result.output.contains("loaded remember=1 email=probe@example.com password=\n"))
            << result.output.toStdString();
    }
}

TEST_P(UnreachableStoreTest, SilentServiceTimesOutWithConsoleLine) {
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForReadyRead(30000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    QProcess silent;
    silent.setProcessEnvironment(environment);
    silent.start(QStringLiteral(SILENT_SECRET_SERVICE));
    ASSERT_TRUE(silent.waitForReadyRead(30000));
    ASSERT_EQ(silent.readLine().trimmed(), "ready");

    TempDir temp;
    const ProbeResult result = run_probe(remembered_login_probe(temp, GetParam()), environment);
    silent.kill();
    silent.waitForFinished();
    bus.kill();
    bus.waitForFinished();

    ASSERT_TRUE(result.finished) << "the store call hung";
    const QString prefix = std::string(GetParam()) == "load" ? "런처 구성 데이터 로드 실패: "
                                                             : "런처 구성 데이터 저장 오류: ";
    EXPECT_TRUE(result.output.startsWith(prefix)) << result.output.toStdString();
    EXPECT_FALSE(result.output.contains("probe-secret-password"));
}

INSTANTIATE_TEST_SUITE_P(Operations, UnreachableStoreTest, ::testing::Values("load", "save"));

} // namespace
} // namespace corvane::settings
