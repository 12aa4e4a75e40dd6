#include "app/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QRawFont>
#include <QStyleFactory>

namespace corvane::app {

namespace {

// Object names select the widgets whose colours are fixed; the rest is the theme.
const char* const style_sheet = R"(
QMainWindow, QWidget#central_widget { background-color: #1C1C1C; }
QFrame#sidebar_frame { background-color: #181818; }
QFrame#main_frame, QFrame#bottom_frame, QFrame#home_frame, QFrame#home_left,
QFrame#settings_frame { background: transparent; }
QFrame#login_card { background-color: #242424; border-radius: 15px; }
QFrame#ram_group { background-color: #242424; border-radius: 10px; }
QLabel { color: #DCE4EE; background: transparent; }
QLabel#news_label { color: #CCCCCC; }
QPushButton[navigation="true"] {
    background-color: transparent; color: #DCE4EE; border: none; border-radius: 6px;
    text-align: left; padding-left: 14px;
}
QPushButton[navigation="true"][selected="true"] { background-color: #2A2A2A; }
QPushButton[navigation="true"][selected="false"]:hover { background-color: #232323; }
QPushButton#btn_launch {
    background-color: #2FA54B; color: #FFFFFF; border: none; border-radius: 8px;
}
QPushButton#btn_launch:hover { background-color: #248A3C; }
QPushButton#btn_launch[launching="true"] { background-color: #555555; color: #DDDDDD; }
QPushButton#ram_option {
    background-color: #2FA54B; color: #FFFFFF; border: 1px solid #2FA54B; border-radius: 6px;
    min-width: 100px; min-height: 30px; padding-left: 16px; padding-right: 30px;
}
QPushButton#ram_option:hover { background-color: #248A3C; border-color: #248A3C; }
QPushButton#ram_option::menu-indicator {
    subcontrol-origin: padding; subcontrol-position: right center; right: 10px;
}
QMenu { background-color: #2B2B2B; color: #DCE4EE; border: 1px solid #3C3C3C; }
QMenu::item { padding: 6px 24px 6px 14px; }
QMenu::item:selected { background-color: #248A3C; }
QLineEdit {
    background-color: #343638; color: #DCE4EE; border: 2px solid #565B5E; border-radius: 6px;
    padding: 0px 8px; selection-background-color: #2FA54B; lineedit-password-character: 42;
}
QLineEdit:focus { border-color: #2FA54B; }
QCheckBox { color: #DCE4EE; spacing: 10px; background: transparent; }
QCheckBox::indicator {
    width: 18px; height: 18px; border: 2px solid #2FA54B; border-radius: 5px;
    background-color: transparent;
}
QCheckBox::indicator:hover { border-color: #248A3C; }
QCheckBox::indicator:checked { background-color: #2FA54B; }
QProgressBar { background-color: #4A4D50; border: none; border-radius: 6px; }
QProgressBar::chunk { background-color: #2FA54B; border-radius: 6px; }
QMessageBox { background-color: #242424; }
)";

QPalette dark_green_palette() {
    const QColor window(colours::window);
    const QColor text(colours::text);
    const QColor base("#343638");
    const QColor button("#2B2B2B");
    const QColor green(colours::launch);
    const QColor disabled_text("#6E7378");

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, button);
    palette.setColor(QPalette::ToolTipBase, button);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor("#8E9399"));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor("#FF6B6B"));
    palette.setColor(QPalette::Highlight, green);
    palette.setColor(QPalette::HighlightedText, QColor("#FFFFFF"));
    palette.setColor(QPalette::Link, green);
    palette.setColor(QPalette::Light, QColor("#3A3A3A"));
    palette.setColor(QPalette::Midlight, QColor("#333333"));
    palette.setColor(QPalette::Mid, QColor("#2A2A2A"));
    palette.setColor(QPalette::Dark, QColor("#141414"));
    palette.setColor(QPalette::Shadow, QColor("#000000"));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled_text);
    }
    return palette;
}

// Looks at the font itself, not at the fallback fonts that the platform may or may not supply.
bool covers(const QFont& font, const QString& text) {
    const QRawFont raw_font = QRawFont::fromFont(font);
    if (!raw_font.isValid()) {
        return false;
    }
    for (const char32_t code_point : text.toUcs4()) {
        if (QChar::isPrint(code_point) && code_point != U' ' &&
            !raw_font.supportsCharacter(code_point)) {
            return false;
        }
    }
    return true;
}

} // namespace

void apply_dark_green_theme(QApplication& application) {
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    application.setPalette(dark_green_palette());
    application.setStyleSheet(QString::fromUtf8(style_sheet));
}

void ensure_hangul_font(QApplication& application, const QString& sample_text) {
    QFont font = application.font();
    if (covers(font, sample_text)) {
        return;
    }
    QStringList candidates = {QStringLiteral("NanumGothic"), QStringLiteral("Noto Sans CJK KR"),
                              QStringLiteral("Malgun Gothic"),
                              QStringLiteral("Apple SD Gothic Neo"),
                              QStringLiteral("NanumBarunGothic")};
    candidates += QFontDatabase::families(QFontDatabase::Korean);
    for (const QString& family : candidates) {
        if (!QFontDatabase::hasFamily(family) ||
            !QFontDatabase::writingSystems(family).contains(QFontDatabase::Korean)) {
            continue;
        }
        QFont candidate = font;
        candidate.setFamilies({family});
        if (covers(candidate, sample_text)) {
            application.setFont(candidate);
            return;
        }
    }
}

QIcon launcher_icon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/corvane-launcher-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

void apply_program_identity(QApplication& application) {
    application.setWindowIcon(launcher_icon());
    QGuiApplication::setDesktopFileName(QStringLiteral("corvane-launcher"));
}

QFont ui_font(int pixel_size, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixel_size);
    font.setWeight(weight);
    return font;
}

} // namespace corvane::app
