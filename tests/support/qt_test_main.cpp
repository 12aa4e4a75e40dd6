#include <QApplication>

#include <gtest/gtest.h>

// Widget and keychain tests need a QApplication on the main thread; tests drive its event loop.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
