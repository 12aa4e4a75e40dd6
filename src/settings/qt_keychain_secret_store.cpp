#include "settings/qt_keychain_secret_store.h"

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <nlohmann/json.hpp>

#include "files/outside_json.h"

#include <stdexcept>

namespace corvane::settings {

namespace {

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QByteArray data;
};

// Starts the job and waits for it. A job that outlives the wait is left to delete itself when it
// finishes: QtKeychain's back ends call back into the job, so deleting it early would crash.
JobOutcome run_job(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);

    JobOutcome outcome;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finished_job) {
        outcome.finished = true;
        outcome.error = finished_job->error();
        outcome.error_text = finished_job->errorString();
        if (auto* read_job = qobject_cast<QKeychain::ReadPasswordJob*>(finished_job)) {
            outcome.data = read_job->binaryData();
        }
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

std::string describe(const JobOutcome& outcome, std::chrono::milliseconds timeout) {
    if (!outcome.finished) {
        const auto seconds = (timeout.count() + 999) / 1000;
        return "자격 증명 저장소가 " + std::to_string(seconds) + "초 안에 응답하지 않았습니다";
    }
    std::string text = "자격 증명 저장소 오류";
    if (!outcome.error_text.isEmpty()) {
        text += ": " + outcome.error_text.toStdString();
    }
    return text;
}

} // namespace

QtKeychainSecretStore::QtKeychainSecretStore(std::string service, std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_timeout(timeout) {}

void QtKeychainSecretStore::save(const std::string& email, const std::string& password) {
    const nlohmann::json secret = {{"email", email}, {"password", password}};
    auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(m_service));
    job->setKey(QString::fromLatin1(entry_key));
    job->setBinaryData(QByteArray::fromStdString(secret.dump()));
    const JobOutcome outcome = run_job(job, m_timeout);
    if (!outcome.finished || outcome.error != QKeychain::NoError) {
        throw std::runtime_error(describe(outcome, m_timeout));
    }
}

std::optional<std::string> QtKeychainSecretStore::lookup(const std::string& email) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(m_service));
    job->setKey(QString::fromLatin1(entry_key));
    const JobOutcome outcome = run_job(job, m_timeout);
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound) {
        return std::nullopt;
    }
    if (!outcome.finished || outcome.error != QKeychain::NoError) {
        throw std::runtime_error(describe(outcome, m_timeout));
    }
    nlohmann::json secret;
    try {
        secret = files::parse_outside_json(outcome.data.toStdString());
    } catch (const files::JsonError&) {
        secret = nullptr;
    }
    if (!secret.is_object() || !secret.contains("email") || !secret["email"].is_string() ||
        !secret.contains("password") || !secret["password"].is_string()) {
        throw std::runtime_error("자격 증명 저장소의 런처 항목 형식이 올바르지 않습니다");
    }
    if (secret["email"].get<std::string>() != email) {
        return std::nullopt;
    }
    return secret["password"].get<std::string>();
}

void QtKeychainSecretStore::remove() {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(m_service));
    job->setKey(QString::fromLatin1(entry_key));
    const JobOutcome outcome = run_job(job, m_timeout);
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound) {
        return;
    }
    if (!outcome.finished || outcome.error != QKeychain::NoError) {
        throw std::runtime_error(describe(outcome, m_timeout));
    }
}

} // namespace corvane::settings
