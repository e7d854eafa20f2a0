// The folder the pictures go to when the user names one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Makes `folder` (with its parents) when missing and checks that a file can
// be created in it. Returns the folder with a separator behind it, ready to
// take a file name, or nothing when it cannot be used, with the system's
// reason in `reason`.
std::optional<std::string> prepare_output_folder(const std::string& folder, char separator, std::string& reason);

// The folders of `folder` that do not exist yet, innermost first: what a
// failed pack removes again, so that it leaves nothing behind.
std::vector<std::filesystem::path> missing_folders(const std::string& folder);

// Removes the folders of `made` that are empty, innermost first.
void remove_made_folders(const std::vector<std::filesystem::path>& made);
