#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launch/game_library.h"
#include "launch/game_start.h"
#include "launch/launch_feedback.h"
#include "launch/launch_task.h"
#include "net/http_client.h"

namespace corvane::launch {

// What a press of the launch button runs on the launch worker, whole: the Forge lookup begun
// beside the injector and the sign-in, then installation, mods and the game's start. Without a
// game library the steps after the sign-in fail with a report. Never throws.
void launch_game(const net::HttpClient& client, const LaunchSettings& settings,
                 GameLibrary* library, LaunchFeedback& feedback, const std::string& username,
                 const std::string& password,
                 const std::function<void(const std::vector<std::string>& command)>& start_process =
                     start_game_process);

} // namespace corvane::launch
