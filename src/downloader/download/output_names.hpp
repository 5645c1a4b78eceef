#pragma once
// Where a download lands and what its files and folders are called.
//
// Titles come from outside, so nothing of them may act as syntax once it
// reaches yt-dlp: no path separator, no "$" (yt-dlp expands variables in
// output paths) and no "%" (a template field). The job's folder goes to
// yt-dlp through "-P home:", which it does not read as a template, and the
// name template is relative to it, so yt-dlp's name trimming never cuts into
// the folder or the name's tags.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/download.hpp"
#include "stores/settings.hpp"

namespace halvexa {

// Linux file systems allow 255 bytes per name. A playlist folder may use
// them all; a file name leaves room for its tags and for the suffixes of
// yt-dlp's partial files (".f137.mp4.part").
inline constexpr size_t kMaxFolderNameBytes = 255;
inline constexpr size_t kMaxFileNameBytes = 180;

// Each of / \ : * ? < > | $ and the double quote, and every control character
// (U+0000-U+001F, U+007F-U+009F), becomes "_"; the result is cut to 180
// characters (and to whole characters within 255 bytes), then spaces and dots
// are trimmed from both ends. May be empty.
std::string sanitize_name(std::string_view text);

// The folder name for a playlist title: none for an absent or blank title,
// for "n/a" or "na" in any case, and for a title that sanitizes to nothing.
std::optional<std::string> playlist_folder_name(const std::optional<std::string>& title);

// A title as a file name: invisible characters and emoji dropped, symbols
// that file systems or yt-dlp read specially turned into single spaces, cut
// to 120 characters (within 180 bytes), trimmed of " -._", and "_" appended
// to a reserved device name. A title without any letter or digit gives
// "{label}-{id}" instead (the site label lower-cased, the id's safe
// characters), or the label alone when the id has none.
std::string sanitize_file_name(std::string_view text, std::string_view fallback_label,
                               std::string_view id);

// The tag of a quality in file names: "best", else the quality's ASCII
// letters and digits followed by "p" ("1080" gives "1080p"). Nothing else of
// a stored quality can reach a file name.
std::string quality_label(std::string_view quality);

// The tag that ends a job's file names: "audio" for a sound ("mp3") job,
// else quality_label of the job's quality. A sound job never shares a name
// with a video job of the same video, so yt-dlp never takes (or deletes) a
// video job's file for a sound job's.
std::string job_name_tag(const DownloadJob& job);

// The job's own folder when it has one; else the download folder, joined
// with the playlist folder when the job has a playlist title that makes one
// and either belongs to a playlist or the settings ask for playlist folders.
std::filesystem::path job_output_dir(const AppSettings& settings, const DownloadJob& job);

// The name template inside the job's folder:
// "{NN - }{name} [%(id)s] [{tag}].%(ext)s" (the tag of job_name_tag), the
// number for a playlist job with a positive index.
// With `stage` (a replacing download's, see replacing_stage) the name
// carries it before the extension ("...[720p].{stage}.%(ext)s").
std::string build_output_template(const DownloadJob& job, std::string_view stage = {});

// The mark of a download that is to replace a file of its name: yt-dlp
// writes under the marked name, so it never takes the file there for the
// download, and the attempt puts the whole new file in its place.
// "new-" and the first eight characters of the job's id.
std::string replacing_stage(const DownloadJob& job);

// The part of the job's file names before yt-dlp's id ("{NN - }{name} [")
// and the part after it up to the extension ("] [{tag}].").
struct JobNameParts {
  std::string before_id;
  std::string after_id;
};
JobNameParts job_name_parts(const DownloadJob& job);

// "-P", "home:.", "-o", the template. yt-dlp runs in the job's folder: it
// would strip the blanks around a folder given here and expand a "~" or a
// "$NAME" in it, and then write somewhere else than the folder the
// finished file is looked for in.
std::vector<std::string> build_output_args(const DownloadJob& job, std::string_view stage = {});

}  // namespace halvexa
