#include <QApplication>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

// Widget and keychain tests need a QApplication on the main thread; tests drive its event loop.
int main(int argc, char** argv) {
    // A window's notice worker outlives the window and may still be setting up its first TLS
    // connection when the test program ends. OpenSSL's state is kept to the very end, as in the
    // launcher (which ends with _Exit), instead of being freed under the worker by the exit
    // handlers. Called first, so no other initialisation has registered them yet.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers give their verdicts (leaks, races) in their exit handlers, after Qt's have
    // freed fontconfig's caches, whose pointers the leak checker cannot follow.
    return result;
#else
    // Ended as the launcher ends: a notice worker still finishing its request is not left
    // running through the libraries' exit handlers and static destructors.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(result);
#endif
}
