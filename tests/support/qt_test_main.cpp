#include <QApplication>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

// Widget and keychain tests need a QApplication on the main thread; tests drive its event loop.
int main(int argc, char** argv) {
    // A window's notice worker outlives the window and may still be setting up its first TLS
    // connection when the test program ends. OpenSSL's state is kept to the very end, as in the
    // launcher (which ends with _Exit), instead of being freed under the worker by the exit
    // handlers. Called first, so no other initialisation has registered them yet.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
