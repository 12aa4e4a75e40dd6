#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

class QApplication;

namespace corvane::app {

// Fixed colours of the window; everything else comes from the dark green theme below.
namespace colours {
inline constexpr const char* sidebar = "#181818";
inline constexpr const char* nav_selected = "#2A2A2A";
inline constexpr const char* card = "#242424";
inline constexpr const char* launch = "#2FA54B";
inline constexpr const char* launch_hover = "#248A3C";
inline constexpr const char* progress = "#2FA54B";
inline constexpr const char* notice_text = "#CCCCCC";
inline constexpr const char* window = "#1C1C1C";
inline constexpr const char* text = "#DCE4EE";
} // namespace colours

// Switches the whole program to the dark appearance with the green theme, whatever the system's
// own setting: Fusion style, a dark palette and one style sheet.
void apply_dark_green_theme(QApplication& application);

// Makes the program's default font one that has Hangul when the default family lacks it, so that
// Korean text never depends on the font fallback of the platform.
void ensure_hangul_font(QApplication& application, const QString& sample_text);

// The launcher's own icon (packaging/icons) in the sizes desktops use, built into the program.
QIcon launcher_icon();

// Gives the program its icon for every window and dialog, and the name of its desktop entry, by
// which Wayland compositors find the icon and the name for the task bar.
void apply_program_identity(QApplication& application);

// The default family in the given logical pixel size and weight.
QFont ui_font(int pixel_size, QFont::Weight weight);

} // namespace corvane::app
