#pragma once

#include "app/launcher_app.h"
#include "settings/game_paths.h"
#include "settings/secret_store.h"
#include "temp_dir.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace corvane::app {

// A window against a temporary home directory and an in-memory secret store.
class LauncherAppTest : public ::testing::Test {
protected:
    settings::GamePaths paths() const {
        return settings::game_paths(settings::Platform::Other, std::nullopt,
                                    settings::path_to_utf8(m_home.path()));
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
        m_window = std::make_unique<LauncherApp>(paths(), m_store);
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
    settings::InMemorySecretStore m_store;
    std::unique_ptr<LauncherApp> m_window;
};

} // namespace corvane::app
