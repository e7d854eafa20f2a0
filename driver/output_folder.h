// The folder the pictures go to when the user names one.
#pragma once

#include <optional>
#include <string>

// Makes `folder` (with its parents) when missing and checks that a file can
// be created in it. Returns the folder with a separator behind it, ready to
// take a file name, or nothing when it cannot be used, with the system's
// reason in `reason`.
std::optional<std::string> prepare_output_folder(const std::string& folder, char separator, std::string& reason);
