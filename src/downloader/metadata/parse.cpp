/*
 * Turns the JSON values yt-dlp prints into video records, replacing missing parts step by step. A
 * whole run goes through parse_ytdlp_entries, which hands playlist objects to parse_playlist_json
 * and reads flat lines itself; both build each non-null entry with parse_youtube_entry. Links of
 * other sites take a separate path through parse_site_video, which shares the small text and
 * number helpers and the quality list. Nothing is kept between calls, but within a run the order
 * of the values matters: the first playlist found gives the summary, and positions are continued
 * from the lines before.
 */
#include "downloader/metadata/parse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/text.hpp"
#include "core/uuid.hpp"
#include "downloader/download/output_names.hpp"
#include "sites/errors.hpp"
#include "sites/site_data.hpp"
#include "sites/url_rules.hpp"

namespace halvexa {
namespace {

using json::Value;

// The text of a key: its value when that is a JSON string.
const std::string* text_of(const Value& v, std::string_view key) {
  return v.get_string(key);
}

// The value of the first key that is present, whatever its value.
const Value* first_present(const Value& v, std::string_view a, std::string_view b) {
  // Presence alone decides: a null under the first key still wins, and the second key is then not
  // looked at.
  if (const Value* x = v.find(a)) return x;
  return v.find(b);
}

// Accepts a null pointer, so a failed look-up can be passed straight in. The result points into
// the JSON value and must not outlive it.
const std::string* as_text(const Value* v) {
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Text made up of blanks counts as missing, just like an absent key, so callers can chain
// fallbacks on the result.
std::optional<std::string> trimmed_nonempty(const std::string* s) {
  if (!s) return std::nullopt;
  auto t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool is_http_link(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

bool mentions_youtube_domain(std::string_view s) {
  for (auto domain : site_domains(Site::YouTube))
    if (s.find(domain) != std::string_view::npos) return true;
  return false;
}

// A title counts as a playlist title when it would give a folder name.
bool counts_as_playlist_title(std::string_view trimmed) {
  return playlist_folder_name(std::string(trimmed)).has_value();
}

// Playlist positions count from 1, so zero, negatives, NaN and values that are not numbers give
// nothing. Fractions are cut off: 3.9 gives 3, while 0.5 becomes 0 and is dropped. Numbers too
// large for int64_t are held at its maximum.
std::optional<int64_t> positive_index(const Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  if (v->type() == Value::Type::UInt) {
    uint64_t u = v->as_uint();
    if (u == 0) return std::nullopt;
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  if (v->type() == Value::Type::Int) return std::nullopt;  // negative
  double d = v->as_float();
  if (std::isnan(d)) return std::nullopt;
  double t = std::trunc(d);
  // The range is checked before the cast, because casting a double that does not fit is undefined.
  // The upper literal rounds to 2^63 as a double, the first value that no longer fits, hence the
  // comparison with >=.
  int64_t i;
  if (t >= 9223372036854775807.0)
    i = std::numeric_limits<int64_t>::max();
  else if (t <= -9223372036854775808.0)
    i = std::numeric_limits<int64_t>::min();
  else
    i = static_cast<int64_t>(t);
  if (i <= 0) return std::nullopt;
  return i;
}

std::optional<double> number_of(const Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_number();
}

struct LanguageName {
  std::string_view code;
  std::string_view name;
};
// Codes must be two lower-case letters: name_from_language lower-cases what it looks up and
// searches for prefixes of exactly that length.
constexpr LanguageName kLanguageNames[] = {
    {"en", "English"}, {"pt", "Portuguese"}, {"es", "Spanish"},  {"fr", "French"},
    {"de", "German"},  {"it", "Italian"},    {"ja", "Japanese"}, {"ko", "Korean"},
    {"zh", "Chinese"}, {"ru", "Russian"},    {"ar", "Arabic"},   {"hi", "Hindi"},
    {"nl", "Dutch"},   {"pl", "Polish"},     {"tr", "Turkish"},
};

// The part before the first "_" or "-" is looked up, so "en-US" gives "English" and "pt_BR" gives
// "Portuguese". A code without a row, or with a longer prefix such as "fil", is returned unchanged
// as its own name.
std::string name_from_language(std::string_view language) {
  size_t cut = language.find_first_of("_-");
  std::string prefix = text::to_ascii_lower(language.substr(0, cut));
  if (prefix.size() == 2) {
    for (const auto& row : kLanguageNames)
      if (row.code == prefix) return std::string(row.name);
  }
  return std::string(language);
}

// The words of YouTube's audio format notes that describe the stream rather
// than name its language: the quality, the "DRC" (dynamic range compression)
// and "DAMAGED" flags, and the original/default marks.
bool is_note_flag(std::string_view w) {
  // Whole words are compared and brackets are not stripped, which is why the bracketed forms have
  // entries of their own.
  for (std::string_view flag : {"ultralow", "low", "medium", "high", "drc", "damaged", "original",
                                "(original)", "default", "(default)"})
    if (text::iequals_ascii(w, flag)) return true;
  return false;
}

// YouTube's audio format notes join the track's name, its role, the quality
// and flags, in varying order and punctuation: "English (US) original
// (default), medium, DRC", "English (US), original (default), low", or only
// "Default, high" for the main track. What is left once the flags are gone
// names the language; it may be nothing.
std::string language_part_of_note(std::string_view note) {
  // For "English (US) original (default), medium, DRC" the first piece keeps "English (US)" and
  // the other two keep nothing, so the result is "English (US)". "Default, high" leaves an empty
  // string.
  std::string out;
  for (std::string_view piece : text::split(note, ',')) {
    std::string kept;
    for (std::string_view word : text::split(piece, ' ')) {
      word = text::trim(word);
      if (word.empty() || is_note_flag(word)) continue;
      if (!kept.empty()) kept += ' ';
      kept += word;
    }
    // A piece of nothing but flags is skipped before the separator is added, so no stray comma
    // remains.
    if (kept.empty()) continue;
    if (!out.empty()) out += ", ";
    out += kept;
  }
  return out;
}

// A format with dynamic range compression: its loudness is evened out, so a
// plain format of the same language names the track when there is one.
bool is_drc_format(const Value& format) {
  // Any one of the three signs is enough. A has_drc of false does not settle the matter; the id
  // and the note are still checked.
  if (const Value* flag = format.find("has_drc"); flag && flag->is_bool() && flag->as_bool())
    return true;
  if (const std::string* id = text_of(format, "format_id"); id && id->ends_with("-drc"))
    return true;
  if (const std::string* note = text_of(format, "format_note")) {
    for (std::string_view piece : text::split(*note, ','))
      for (std::string_view word : text::split(piece, ' '))
        if (text::iequals_ascii(text::trim(word), "drc")) return true;
  }
  return false;
}

}  // namespace

std::string default_thumbnail_url(std::string_view video_id) {
  std::string out = "https://";
  out += site_data::youtube_thumbnail_host();
  out += "/vi/";
  out += video_id;
  out += "/mqdefault.jpg";
  return out;
}

// A formats array decides alone, even when it yields no height; the value's own height is read
// only when there is no such array. Formats of 1080, 720 and 1080 give 720, 1080.
std::vector<uint32_t> available_qualities(const Value& value) {
  std::vector<uint32_t> heights;
  const Value* formats = value.find("formats");
  if (formats && formats->is_array()) {
    for (const auto& f : formats->as_array()) {
      // A format without a picture is no quality to offer, even where it has
      // a height: storyboards are strips of small preview images.
      const std::string* vcodec = text_of(f, "vcodec");
      // Only an explicit "none" rules a format out; one that does not state its vcodec still
      // counts.
      if (vcodec && *vcodec == "none") continue;
      const Value* h = f.find("height");
      if (!h || h->type() != Value::Type::UInt) continue;
      auto height = static_cast<uint32_t>(h->as_uint());
      if (height != 0) heights.push_back(height);
    }
    // Sorting must come first, since std::unique removes only neighbouring repeats.
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    return heights;
  }
  const Value* h = value.find("height");
  if (h && h->type() == Value::Type::UInt) heights.push_back(static_cast<uint32_t>(h->as_uint()));
  return heights;
}

std::vector<AudioTrack> audio_languages(const Value& value) {
  struct Taken {
    AudioTrack track;
    bool drc = false;
  };
  std::map<std::string, Taken> by_key;  // ordered by the key's bytes
  const Value* formats = value.find("formats");
  if (!formats || !formats->is_array()) return {};
  for (const auto& f : formats->as_array()) {
    const std::string* acodec = text_of(f, "acodec");
    // Stricter than the picture check in available_qualities: a format that does not state its
    // acodec is left out.
    if (!acodec || acodec->empty() || *acodec == "none") continue;
    const std::string* lang_text = text_of(f, "language");
    if (!lang_text) continue;
    std::string_view language = text::trim(*lang_text);
    if (language.empty()) continue;
    // "en-US" and "en-us" share a key and become one track, while "en" and "en-US" stay two.
    std::string key = text::to_ascii_lower(language);
    const bool drc = is_drc_format(f);
    // The first format of a language decides its code and name, unless it
    // has DRC and a plain one follows.
    auto found = by_key.find(key);
    // An entry is replaced in one case: the stored format has DRC and this one has not. Once a
    // plain format is stored, later ones of that language change nothing.
    if (found != by_key.end() && (drc || !found->second.drc)) continue;
    std::string name;
    if (const std::string* note = text_of(f, "format_note")) {
      std::string part = language_part_of_note(text::trim(*note));
      // A note that merely repeats the code, such as "en, medium", is no better than the code, so
      // the table's name is used instead.
      if (!part.empty() && !text::iequals_ascii(part, language)) name = std::move(part);
    }
    if (name.empty()) name = name_from_language(language);
    by_key.insert_or_assign(std::move(key),
                            Taken{AudioTrack{std::string(language), std::move(name)}, drc});
  }
  std::vector<AudioTrack> out;
  out.reserve(by_key.size());
  for (auto& [key, taken] : by_key) out.push_back(std::move(taken.track));
  return out;
}

VideoItem parse_youtube_entry(const Value& value, const std::optional<std::string>& playlist_id,
                              const std::optional<std::string>& playlist_title,
                              std::optional<int64_t> playlist_index, std::string_view source_link) {
  VideoItem item;
  const std::string* id_text = text_of(value, "id");
  std::string raw_id = id_text ? *id_text : std::string();
  const std::string* title = text_of(value, "title");
  item.title = title ? *title : std::string(kUntitled);

  const std::string* availability = text_of(value, "availability");
  // The two titles must match exactly. An entry without an id is unavailable too, whatever else it
  // says.
  bool unavailable = item.title == "[Private video]" || item.title == "[Deleted video]" ||
                     (availability && *availability == "unavailable") || raw_id.empty();

  const std::string* candidate = as_text(first_present(value, "webpage_url", "url"));
  std::string link;
  // A full link is kept if it names a YouTube domain, or if there is no id to build a better one
  // from. Anything else, such as a bare id in "url", is replaced by the watch link of the id, or
  // by the source link when the id is missing.
  if (candidate && is_http_link(*candidate)) {
    if (mentions_youtube_domain(*candidate) || raw_id.empty())
      link = *candidate;
    else
      link = youtube_watch_url(raw_id);
  } else {
    link = raw_id.empty() ? std::string(source_link) : youtube_watch_url(raw_id);
  }
  item.url = link;
  item.webpageUrl = std::move(link);

  if (const std::string* thumb = text_of(value, "thumbnail"))
    item.thumbnail = *thumb;
  else if (!raw_id.empty())
    item.thumbnail = default_thumbnail_url(raw_id);

  // The caller's three values count as a group: if one is given, the entry's own playlist fields
  // are ignored, even for those left empty.
  if (playlist_id || playlist_title || playlist_index) {
    item.playlistId = playlist_id;
    item.playlistTitle = playlist_title;
    item.playlistIndex = playlist_index;
  } else {
    item.playlistId = trimmed_nonempty(text_of(value, "playlist_id"));
    if (const std::string* t = as_text(first_present(value, "playlist_title", "playlist"))) {
      auto trimmed = text::trim(*t);
      if (counts_as_playlist_title(trimmed)) item.playlistTitle = std::string(trimmed);
    }
    item.playlistIndex = positive_index(value.find("playlist_index"));
  }

  // The random id differs on each parse, so such a record cannot be matched with an earlier parse
  // of the same value.
  item.id = raw_id.empty() ? new_uuid_v4() : raw_id;
  item.duration = number_of(value.find("duration"));
  item.uploader = [&]() -> std::optional<std::string> {
    if (const std::string* u = as_text(first_present(value, "uploader", "channel"))) return *u;
    return std::nullopt;
  }();
  item.availableQualities = available_qualities(value);
  item.audioLanguages = audio_languages(value);
  item.available = !unavailable;
  item.selected = item.available;
  if (unavailable) item.unavailableReason = std::string(kVideoUnavailableMessage);
  return item;
}

ParsedEntries parse_playlist_json(const Value& value, std::string_view source_link) {
  ParsedEntries out;
  const std::string* type = text_of(value, "_type");
  if (!type || *type != "playlist") {
    out.videos.push_back(
        parse_youtube_entry(value, std::nullopt, std::nullopt, std::nullopt, source_link));
    return out;
  }
  const std::string* id_text = text_of(value, "id");
  // A playlist without an id passes on an empty string, which still counts as given in
  // parse_youtube_entry.
  std::string playlist_id = id_text ? *id_text : std::string();
  std::string title(kPlaylistFallbackTitle);
  // The first title that would give a folder name wins; blank or unusable ones are passed over,
  // and the fallback stays if none will do.
  for (auto key : {"title", "playlist_title", "playlist"}) {
    const std::string* t = text_of(value, key);
    if (!t) continue;
    auto trimmed = text::trim(*t);
    if (counts_as_playlist_title(trimmed)) {
      title = std::string(trimmed);
      break;
    }
  }
  const Value* entries = value.find("entries");
  if (entries && entries->is_array()) {
    const auto& list = entries->as_array();
    out.videos.reserve(list.size());
    for (size_t j = 0; j < list.size(); ++j) {
      auto index = static_cast<int64_t>(j + 1);
      // A null entry still takes up its place, so the entries after it keep their positions. A
      // null at j = 2 becomes "unavailable-2" with position 3.
      if (list[j].is_null()) {
        VideoItem p;
        p.id = "unavailable-" + std::to_string(j);
        p.url = std::string(source_link);
        p.webpageUrl = std::string(source_link);
        p.title = std::string(kVideoUnavailableMessage);
        p.playlistId = playlist_id;
        p.playlistTitle = title;
        p.playlistIndex = index;
        p.available = false;
        p.selected = false;
        p.unavailableReason = std::string(kVideoUnavailableMessage);
        out.videos.push_back(std::move(p));
      } else {
        out.videos.push_back(parse_youtube_entry(list[j], playlist_id, title, index, source_link));
      }
    }
  }
  out.playlist = PlaylistSummary{playlist_id, title, out.videos.size()};
  return out;
}

ParsedEntries parse_ytdlp_entries(const std::vector<Value>& values, std::string_view source_link) {
  ParsedEntries out;
  // Flat lines of one playlist id: the title its first line gave, and how far
  // the positions go, so that a tab that starts again at 1 continues the count.
  struct Run {
    std::optional<std::string> title;
    // The last position as printed, before any shift; a new one that is not above it marks a
    // restart.
    int64_t last_raw = 0;
    // What is added to the printed positions of the current tab.
    int64_t offset = 0;
    // The highest joined position so far, which becomes the offset at the next restart.
    int64_t last = 0;
  };
  std::unordered_map<std::string, Run> runs;

  for (const auto& value : values) {
    const std::string* type = text_of(value, "_type");
    if (type && *type == "playlist") {
      auto parsed = parse_playlist_json(value, source_link);
      // The first playlist object names the summary, while the videos of later ones are still
      // added.
      if (!out.playlist) out.playlist = std::move(parsed.playlist);
      for (auto& v : parsed.videos) out.videos.push_back(std::move(v));
      continue;
    }
    VideoItem item =
        parse_youtube_entry(value, std::nullopt, std::nullopt, std::nullopt, source_link);
    if (item.playlistId) {
      auto [it, fresh] = runs.try_emplace(*item.playlistId);
      Run& run = it->second;
      // While the run has no title, each line may supply it; from then on, later lines take the
      // run's title in place of their own.
      if (fresh || !run.title)
        run.title = item.playlistTitle;
      else
        item.playlistTitle = run.title;
      if (item.playlistIndex) {
        int64_t raw = *item.playlistIndex;
        // Printed positions 1, 2, 3, 1, 2 become 1, 2, 3, 4, 5: the second 1 is not above 3, so
        // the offset becomes 3. A third tab would start with offset 5. A repeated position counts
        // as a restart as well.
        if (raw <= run.last_raw) run.offset = run.last;
        run.last_raw = raw;
        // A sum that would overflow is not formed; the position then stays as printed.
        if (raw <= std::numeric_limits<int64_t>::max() - run.offset) raw += run.offset;
        item.playlistIndex = raw;
        run.last = std::max(run.last, raw);
      }
    }
    out.videos.push_back(std::move(item));
  }

  // Without a playlist object, the first video that carries a playlist id supplies the summary.
  // Its count of 0 is filled in just below.
  if (!out.playlist) {
    for (const auto& v : out.videos) {
      if (!v.playlistId) continue;
      out.playlist = PlaylistSummary{
          *v.playlistId, v.playlistTitle.value_or(std::string(kPlaylistFallbackTitle)), 0};
      break;
    }
  }
  // Counts the whole joined list, replacing the count of a single object: two playlists of 3 and 2
  // entries give 5.
  if (out.playlist) out.playlist->videoCount = out.videos.size();
  return out;
}

VideoItem parse_site_video(const Value& value, std::string_view source_link) {
  const Value* main = &value;
  const std::string* type = text_of(value, "_type");
  const Value* entries = value.find("entries");
  // The first entry that is not null describes the video. If the list is empty or all null, the
  // outer value itself is used.
  if (type && *type == "playlist" && entries && entries->is_array()) {
    for (const auto& e : entries->as_array()) {
      if (!e.is_null()) {
        main = &e;
        break;
      }
    }
  }
  // A key the main object lacks altogether is read from the outer value.
  auto get = [&](std::string_view key) -> const Value* {
    // A key present in the entry hides the outer one even when its value is null or of the wrong
    // type.
    if (const Value* v = main->find(key)) return v;
    return main == &value ? nullptr : value.find(key);
  };
  auto text = [&](std::string_view key) { return as_text(get(key)); };

  VideoItem item;
  auto site = detect_site(source_link);
  std::string raw_id = trimmed_nonempty(text("id")).value_or(link_id_for_url(source_link));
  // The site's name goes in front so that the same id from two sites stays apart. Ids starting
  // with "link-", and those of links whose site is not recognised, are kept as they are.
  if (!site || (raw_id.size() >= 5 && raw_id.starts_with("link-")))
    item.id = raw_id;
  else
    item.id = text::to_ascii_lower(site_display_name(*site)) + "-" + raw_id;

  if (auto t = trimmed_nonempty(text("title")))
    item.title = *t;
  else if (auto d = trimmed_nonempty(text("description")))
    item.title = std::string(text::utf8_prefix(*d, 80));
  else
    item.title = std::string(kUntitled);

  item.url = std::string(source_link);
  item.webpageUrl = std::string(source_link);
  if (auto page = trimmed_nonempty(text("webpage_url"))) {
    // The page's own link replaces the source link only if it passes all three checks; item.url
    // keeps the source link in either case.
    if (is_http_link(*page) && !is_blocked_host(*page) && detect_site(*page))
      item.webpageUrl = *page;
  }
  // A thumbnail with any other scheme is dropped and nothing takes its place.
  if (auto thumb = trimmed_nonempty(text("thumbnail")); thumb && thumb->starts_with("https://"))
    item.thumbnail = *thumb;
  item.duration = number_of(get("duration"));
  for (auto key : {"uploader", "channel", "uploader_id"}) {
    if (auto u = trimmed_nonempty(text(key))) {
      item.uploader = *u;
      break;
    }
  }
  // Read from the chosen entry alone, without the fall-back to the outer value that the text
  // fields have.
  item.availableQualities = available_qualities(*main);
  item.available = true;
  item.selected = true;
  return item;
}

VideoItem fallback_video_item(std::string_view video_id, std::optional<int64_t> position) {
  VideoItem item;
  item.id = std::string(video_id);
  item.url = youtube_watch_url(video_id);
  item.webpageUrl = item.url;
  item.title = "YouTube video " + std::string(video_id);
  item.thumbnail = default_thumbnail_url(video_id);
  item.available = true;
  item.selected = true;
  // The three playlist fields are set together or not at all; without a position the record stands
  // alone.
  if (position) {
    item.playlistId = std::string(kWatchVideosPlaylistId);
    item.playlistTitle = std::string(kPlaylistFallbackTitle);
    item.playlistIndex = position;
  }
  return item;
}

}  // namespace halvexa
