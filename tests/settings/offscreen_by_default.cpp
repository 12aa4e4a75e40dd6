#include <QByteArray>
#include <QtGlobal>

// Test discovery runs the test programs at build time, where no display may exist: draw offscreen
// unless the caller chose a platform.
[[maybe_unused]] static const bool offscreen_by_default = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    }
    return true;
}();
