// The yardstick for the launcher's start-up: a bare Qt window of the launcher's size, showing
// one line of Korean in the same font, and nothing else.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QFont font = application.font();
    font.setFamilies({QStringLiteral("NanumGothic")});
    application.setFont(font);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(950, 650);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("환영합니다! 런처가 준비되었습니다."), &window));
    window.show();
    return application.exec();
}
