#pragma once
// Opening files and folders in the desktop's programs. Only absolute paths
// are taken, the URI is built from the path's bytes (the text is never
// taken as a URI), and a file that could run as a program is never opened:
// its folder is, since the page shows titles that come from the internet.

#include <filesystem>
#include <string>
#include <string_view>

namespace halvexa::commands {

// "file://" and the path with every byte outside the unreserved set and '/'
// percent-encoded.
std::string file_uri(std::string_view absolute_path);

// A regular file that the desktop might run rather than show: a program or
// script by its first bytes ("#!", ELF), or a launcher, script or installer
// by its extension (".desktop", ".sh", ".AppImage" ...). The mode bits say
// nothing: some drives give every file the execute bits.
bool is_launchable_file(const std::filesystem::path& path);

}  // namespace halvexa::commands
