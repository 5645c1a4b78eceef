/*
 * Turns a job's title, playlist, quality and id into the folder and the name template that yt-dlp
 * gets. job_output_dir picks the folder, while job_name_parts cleans the title through
 * sanitize_file_name and puts the playlist number before it and the tag after it.
 * build_output_template joins the two parts around yt-dlp's id field, and build_output_args wraps
 * the result as arguments. The functions share no state, so the same job and settings lead to the
 * same names each time.
 */
#include "downloader/download/output_names.hpp"

#include <array>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "downloader/download/letters.hpp"
#include "sites/url_rules.hpp"

namespace halvexa {

namespace {

// These limits count characters, and the byte limits in the header apply beside them: 120
// characters of four bytes would need 480 bytes, so such a file name already stops at 45
// characters (180 bytes).
constexpr size_t kMaxFolderNameChars = 180;
constexpr size_t kMaxFileNameChars = 120;

// Characters a folder name cannot hold on FAT and NTFS drives, or that yt-dlp
// would expand ("$").
bool is_replaced_in_folder(char32_t cp) {
  // "%" is not in this list because the folder never becomes part of the name template;
  // stands_for_space, used for file names, has it.
  switch (cp) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '<':
    case '>':
    case '|':
    case '"':
    case '$':
      return true;
    default:
      return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
  }
}

// Invisible characters, joiners, variation selectors, tags, symbols and
// emoji: they vanish from file names.
bool is_dropped_from_file_name(char32_t cp) {
  return cp == 0xAD || cp == 0x61C || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF ||
         cp == 0x20E3 || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x2600 && cp <= 0x27BF) ||
         (cp >= 0x2B00 && cp <= 0x2BFF) || (cp >= 0x1F000 && cp <= 0x1FAFF) ||
         (cp >= 0xE0000 && cp <= 0xE007F);
}

// Characters that file systems refuse or that yt-dlp reads as syntax ("%"
// starts a template field, "$" a variable), controls and white space.
bool stands_for_space(char32_t cp) {
  // A real space falls under the 0x20 test below, so spaces and replaced symbols take the same
  // path and runs of both collapse together.
  switch (cp) {
    case '"':
    case '%':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
    case '#':
    case '$':
      return true;
    default:
      return cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F) || text::is_unicode_space(cp);
  }
}

constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Compares the whole name: "con" matches, "console" does not.
bool is_reserved_name(std::string_view name) {
  for (auto r : kReservedNames)
    if (text::iequals_ascii(name, r)) return true;
  return false;
}

// Works on bytes, which cannot split a UTF-8 character as long as `chars` is ASCII. The result is
// a view into `s` and must not outlive it.
std::string_view trim_chars(std::string_view s, std::string_view chars) {
  size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(chars);
  return s.substr(first, last - first + 1);
}

// The loop has no step of its own; it relies on decode_utf8 moving `pos` forward.
bool has_letter_or_digit(std::string_view s) {
  for (size_t pos = 0; pos < s.size();)
    if (is_letter_or_digit(text::decode_utf8(s, pos))) return true;
  return false;
}

// The label "My Site" with the id "ab/c" gives "my-site-abc".
std::string file_name_fallback(std::string_view label, std::string_view id) {
  std::string prefix = text::to_ascii_lower(text::trim(label));
  for (auto& c : prefix)
    if (c == ' ') c = '-';
  if (prefix.empty()) prefix = "video";
  std::string safe_id;
  for (char c : id)
    if (text::is_ascii_alnum(c) || c == '-' || c == '_') safe_id.push_back(c);
  if (safe_id.empty()) return prefix;
  return prefix + "-" + safe_id;
}

}  // namespace

std::string sanitize_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string piece;
  for (size_t pos = 0, count = 0; pos < text.size() && count < kMaxFolderNameChars; ++count) {
    size_t start = pos;
    bool well_formed = true;
    char32_t cp = text::decode_utf8(text, pos, &well_formed);
    piece.clear();
    if (is_replaced_in_folder(cp))
      piece = "_";
    else if (!well_formed)
      text::append_utf8(piece, U'\uFFFD');
    else
      piece = text.substr(start, pos - start);
    // Checked before appending, so a character that does not fit is left out whole.
    if (out.size() + piece.size() > kMaxFolderNameBytes) break;
    out += piece;
  }
  // Trimming comes after the cut, so a space or dot exposed by it goes too. A title of only dots,
  // such as "..", ends up empty and can never name the parent folder.
  return std::string(trim_chars(out, " ."));
}

std::optional<std::string> playlist_folder_name(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  auto trimmed = text::trim(*title);
  if (trimmed.empty() || text::iequals_ascii(trimmed, "n/a") || text::iequals_ascii(trimmed, "na"))
    return std::nullopt;
  auto name = sanitize_name(trimmed);
  // A title like ".." is not blank but sanitizes to nothing; the job then stays in the download
  // folder itself.
  if (name.empty()) return std::nullopt;
  return name;
}

std::string sanitize_file_name(std::string_view text, std::string_view fallback_label,
                               std::string_view id) {
  std::string out;
  out.reserve(text.size());
  size_t count = 0;
  bool after_space = true;  // so that the name never starts with a space
  for (size_t pos = 0; pos < text.size() && count < kMaxFileNameChars;) {
    size_t start = pos;
    bool well_formed = true;
    char32_t cp = text::decode_utf8(text, pos, &well_formed);
    // Dropped characters neither separate words nor use up the limit: "a", U+200B, "b" becomes
    // "ab".
    if (is_dropped_from_file_name(cp)) continue;
    if (stands_for_space(cp)) {
      // In "a: b" the colon gives the space and the real space after it is skipped, so the name
      // reads "a b".
      if (after_space) continue;
      if (out.size() + 1 > kMaxFileNameBytes) break;
      out.push_back(' ');
      after_space = true;
    } else {
      size_t before = out.size();
      if (well_formed)
        out.append(text.substr(start, pos - start));
      else
        text::append_utf8(out, U'\uFFFD');
      if (out.size() > kMaxFileNameBytes) {
        // Takes the character back off, so the name ends on a whole character within the byte
        // limit.
        out.resize(before);
        break;
      }
      after_space = false;
    }
    // Reached only for characters that were kept, since both skips above continue past it.
    ++count;
  }
  std::string_view name = trim_chars(out, " -._");
  // A title such as "!!!" passes the loop unchanged but has nothing to tell files apart by, so the
  // label and id stand in.
  if (!has_letter_or_digit(name)) return file_name_fallback(fallback_label, id);
  std::string result(name);
  // Tested after trimming, so "con." is caught too and becomes "con_".
  if (is_reserved_name(result)) result.push_back('_');
  return result;
}

std::string quality_label(std::string_view quality) {
  if (text::iequals_ascii(quality, "best")) return "best";
  std::string label;
  for (char c : quality)
    if (text::is_ascii_alnum(c)) label.push_back(c);
  // An empty quality, or one made of symbols alone, counts as "best" rather than leaving a bare
  // "p".
  if (label.empty()) return "best";
  label.push_back('p');
  return label;
}

std::filesystem::path job_output_dir(const AppSettings& settings, const DownloadJob& job) {
  // A folder stored in the job wins over the settings and gets no playlist folder added.
  if (job.outputDir) return std::filesystem::path(*job.outputDir);
  std::filesystem::path base(settings.downloadDirectory);
  auto folder = playlist_folder_name(job.playlistTitle);
  if (folder && (settings.createPlaylistFolder || job.playlistId)) return base / *folder;
  return base;
}

std::string job_name_tag(const DownloadJob& job) {
  return job.format == "mp3" ? std::string("audio") : quality_label(job.quality);
}

JobNameParts job_name_parts(const DownloadJob& job) {
  auto site = detect_site(job.url);
  std::string_view site_label = site ? site_display_name(*site) : std::string_view("video");
  JobNameParts parts;
  std::string& out = parts.before_id;
  if (job.playlistId && job.playlistIndex && *job.playlistIndex > 0) {
    // Index 7 gives "07 - " and 12 gives "12 - ", so names sort in playlist order up to 99.
    if (*job.playlistIndex < 10) out.push_back('0');
    out += std::to_string(*job.playlistIndex);
    out += " - ";
  }
  out += sanitize_file_name(job.title, site_label, job.videoId);
  out += " [";
  // Ends in a dot, so a stage or the extension can follow directly.
  parts.after_id = "] [" + job_name_tag(job) + "].";
  return parts;
}

// For a 1080 video titled "Talk" with the stage "new-3f2a91bc" this gives "Talk [%(id)s]
// [1080p].new-3f2a91bc.%(ext)s".
std::string build_output_template(const DownloadJob& job, std::string_view stage) {
  auto parts = job_name_parts(job);
  std::string out = parts.before_id + "%(id)s" + parts.after_id;
  if (!stage.empty()) {
    out += stage;
    out.push_back('.');
  }
  return out + "%(ext)s";
}

// Dashes and other symbols are skipped and do not count towards the eight: the id "3f2a-91bc-77"
// gives "new-3f2a91bc". The mark depends on the id alone, so it stays the same for the job.
std::string replacing_stage(const DownloadJob& job) {
  std::string id;
  for (char c : job.id)
    if (text::is_ascii_alnum(c) && id.size() < 8) id.push_back(c);
  return "new-" + id;
}

std::vector<std::string> build_output_args(const DownloadJob& job, std::string_view stage) {
  return {"-P", "home:.", "-o", build_output_template(job, stage)};
}

}  // namespace halvexa
