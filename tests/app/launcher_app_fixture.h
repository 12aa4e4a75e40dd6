#pragma once

#include "app/launcher_app.h"
#include "files/partial_file.h"
#include "https_test_server.h"
#include "settings/game_paths.h"
#include "settings/secret_store.h"
#include "temp_dir.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

// Lets test failures print Qt strings as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace corvane::app {

// A window against a temporary home directory, an in-memory secret store and a local HTTPS
// server playing the community's servers. The notice is held back until a test releases it, so
// the window's start-up state can be looked at without a race.
class LauncherAppTest : public ::testing::Test {
protected:
    ~LauncherAppTest() override {
        release_notice();
        m_window.reset();
    }

    // Serves `text` as the notice from now on and lets waiting notice requests through.
    void release_notice(const std::string& text = "공지") {
        std::lock_guard lock(m_notice_mutex);
        m_notice_text = text;
        m_notice_released = true;
        m_notice_changed.notify_all();
    }

    std::shared_ptr<LauncherServices> services() {
        if (!m_server_started) {
            m_server.routes().Get(
                "/1/minecraft/modserver/update.txt",
                [this](const httplib::Request&, httplib::Response& response) {
                    std::unique_lock lock(m_notice_mutex);
                    m_notice_changed.wait_for(lock, std::chrono::seconds(30),
                                              [this] { return m_notice_released; });
                    response.set_content(m_notice_text, "text/plain; charset=utf-8");
                });
            m_server.start();
            m_server_started = true;
        }
        auto services = std::make_shared<LauncherServices>();
        services->http = m_server.client();
        services->file_server_base = m_server.base_url();
        services->auth_server_base = m_server.base_url();
        services->working_dir = m_home.path() / "work";
        std::filesystem::create_directories(services->working_dir);
        services->game_library = m_game_library;
        return services;
    }

    settings::GamePaths paths() const {
        return settings::game_paths(platform::SystemKind::other, std::nullopt,
                                    files::path_text(m_home.path()));
    }
    std::filesystem::path minecraft_dir() const {
        return settings::path_from_utf8(paths().minecraft_dir);
    }
    std::filesystem::path config_file() const {
        return settings::path_from_utf8(paths().config_file);
    }

    // A fresh start of the launcher against the same directory and store.
    LauncherApp& start() {
        m_window.reset();
        m_window = std::make_unique<LauncherApp>(paths(), m_store, services());
        m_window->show();
        QApplication::processEvents();
        return *m_window;
    }

    // The colour on screen at `point` of `widget`, taken from the whole window's rendering.
    QColor colour_at(QWidget* widget, QPoint point) {
        const QImage image = m_window->grab().toImage();
        return image.pixelColor(widget->mapTo(m_window.get(), point));
    }

    corvane::testing::TempDir m_home;
    corvane::testing::HttpsTestServer m_server;
    bool m_server_started = false;
    std::shared_ptr<launch::GameLibrary> m_game_library;
    std::mutex m_notice_mutex;
    std::condition_variable m_notice_changed;
    bool m_notice_released = false;
    std::string m_notice_text;
    settings::InMemorySecretStore m_store;
    std::unique_ptr<LauncherApp> m_window;
};

} // namespace corvane::app
