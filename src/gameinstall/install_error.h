#pragma once

#include <stdexcept>

namespace corvane::gameinstall {

// A failure of the game-installation library; the message is written for the player.
class GameInstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace corvane::gameinstall
