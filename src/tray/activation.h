#pragma once
// The running instance's side of a later start: show the window and open the handed-over pack.
#include <filesystem>

#include "platform/instance.h"

namespace tray {

// The hand-off file: the data folder joined with "activate.txt".
std::filesystem::path activation_file_path();

// One wake-up: show the window, take the hand-off file's text and delete the file, and emit
// "open-pack" with the text when it is not empty.
void take_activation();

// Thread body of the activation listener: forever (until the signal breaks) waits and takes.
void wait_for_activation(platform::ActivationEvent &event);

} // namespace tray
