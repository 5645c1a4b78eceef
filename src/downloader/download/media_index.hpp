#pragma once
// What an ISO media file (mp4, m4a, mov) tells of itself in its own index,
// read without its samples: a finished download is known whole in a few
// reads, where starting ffprobe alone costs a good part of a second.

#include <optional>
#include <string>

#include "downloader/download/finished_file.hpp"

namespace halvexa {

// Whole, with the first video track's picture size, when the file is an
// ISO media file whose top-level boxes fill it to its last byte, with one
// index (no fragments) holding a duration and tracks that each have
// samples, every sample lying inside the file's media data, and a track
// with samples for each wanted stream. Nothing in every other case (not
// such a file, fragmented, cut, anything odd or unreadable): the index
// alone never calls a file broken, it leaves that to a reader of the
// samples.
std::optional<FinishedFile> whole_by_its_index(const std::string& path, WantedStreams wanted);

}  // namespace halvexa
