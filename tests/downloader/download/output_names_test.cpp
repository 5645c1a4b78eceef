/*
 * Checks how a download job becomes a folder on disk and a yt-dlp output template. The first tests
 * feed plain strings to the cleaning functions for folder names, file names and quality tags. The
 * later ones start from one sample job, change a few fields and check the folder, template and
 * arguments built from it. Folder and template stay apart: the folder comes back as a path from
 * job_output_dir, while the arguments carry only a relative home and the file name. That is why a
 * folder may keep percent signs that a title has to lose.
 */
#include "downloader/download/output_names.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace halvexa {
namespace {

// Repeats a whole byte sequence, which std::string(n, c) can't do for characters of several bytes.
// The length tests need this to tell a limit in characters from one in bytes.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A forbidden or control character becomes one underscore, then dots and spaces go from both ends.
// Two limits apply, 180 characters and 255 bytes, and neither may split a character: 85 three-byte
// characters fill 255 bytes exactly, but after a leading "a" only 84 fit, since 1 + 85 * 3 is 256.
TEST(SanitizeName, ReplacesTrimsAndCuts) {
  std::string long_text = std::string(179, 'a') + "\xC3\xA9" + "zzz";  // é is character 180
  struct Case {
    // Text holding a NUL has to be joined from std::string pieces, because a plain literal would
    // end at that byte. The two bytes C2 85 are one control character, so they give one
    // underscore.
    std::string text;
    std::string expected;
  } cases[] = {
      {"My: List", "My_ List"},
      {"a/b\\c:d*e?f<g>h|i\"j", "a_b_c_d_e_f_g_h_i_j"},
      // yt-dlp would expand a variable in the folder.
      {"$HOME/${PATH}", "_HOME__{PATH}"},
      {"100% %(id)s", "100% %(id)s"},  // the folder is never read as a template
      {std::string("tab\tnul") + '\0' + "\x7F" + "\xC2\x85" + "end", "tab_nul___end"},
      {"  ..Trip. ", "Trip"},
      {" . . ", ""},
      {long_text, std::string(179, 'a') + "\xC3\xA9"},
      {std::string(178, 'b') + " . x", std::string(178, 'b')},  // cut, then trimmed
      // Whole characters within the 255 bytes a Linux name may have.
      {repeat("\xE8\xAA\x9E", 180), repeat("\xE8\xAA\x9E", 85)},
      {"a" + repeat("\xE8\xAA\x9E", 100), "a" + repeat("\xE8\xAA\x9E", 84)},
  };
  // EXPECT_EQ carries on after a failure, so the streamed input is what tells which row went
  // wrong.
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.text), c.expected) << c.text;
}

// A placeholder counts only when it is the whole trimmed title, in upper or lower case: " na "
// gives no folder, but "n/a/b" is a real title and becomes "n_a_b". A title that cleaning leaves
// empty, such as "...", also gives none, so callers don't get an empty folder name.
TEST(PlaylistFolderName, AbsentBlankPlaceholderOrEmptyGiveNone) {
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\xE3\x80\x80", std::nullopt},  // Unicode white space only
      {"N/A", std::nullopt},
      {" na ", std::nullopt},
      {"nA", std::nullopt},
      {"...", std::nullopt},
      {"n/a/b", "n_a_b"},
      {"  Mix 2024  ", "Mix 2024"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(playlist_folder_name(c.title), c.expected) << c.title.value_or("<none>");
}

TEST(SanitizeFileName, Table) {
  const std::string emoji = "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89";  // two emoji
  struct Case {
    std::string title;
    // Matters only when the title has no letter or digit left. It is then lower-cased with inner
    // spaces as hyphens, and a blank label is replaced by "video".
    std::string label;
    // Joined to the label in the fallback name with its case kept and spaces, dots and slashes
    // dropped: "../x" gives "x". An empty id leaves the label alone, without a trailing hyphen.
    std::string id;
    std::string expected;
  } cases[] = {
      {"A/B:  C??", "YouTube", "x", "A B C"},
      {"Hello", "YouTube", "abc", "Hello"},
      // Text that yt-dlp would read as a template field or a variable.
      {"%(id)s", "YouTube", "abc", "(id)s"},
      {"100% real %(title)s", "YouTube", "abc", "100 real (title)s"},
      {"$HOME video", "YouTube", "abc", "HOME video"},
      {"${PATH}", "YouTube", "abc", "{PATH}"},
      {"a$b", "YouTube", "abc", "a b"},
      {"../../etc/passwd", "YouTube", "abc", "etc passwd"},
      {"#1 hit \"live\" <edit> |x| a\\b *", "YouTube", "abc", "1 hit live edit x a b"},
      {"a\tb\nc\xC2\xA0\xE3\x80\x80"
       "d",
       "YouTube", "abc", "a b c d"},
      // Invisible characters, keycaps and emoji vanish without a space.
      {"a\xE2\x80\x8D"
       "b\xC2\xAD"
       "c",
       "YouTube", "abc", "abc"},
      {"1\xEF\xB8\x8F\xE2\x83\xA3 Top", "YouTube", "abc", "1 Top"},
      {"I \xE2\x9D\xA4 NY", "YouTube", "abc", "I NY"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "YouTube", "abc",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"\xD9\xA3", "YouTube", "abc", "\xD9\xA3"},  // an Arabic-Indic digit counts
      {"...hello...", "YouTube", "abc", "hello"},
      {"-_ Test _-", "YouTube", "abc", "Test"},
      {"CON", "YouTube", "abc", "CON_"},
      {"lpt1", "YouTube", "abc", "lpt1_"},
      {"con.mp4", "YouTube", "abc", "con.mp4"},
      {"\xFF"
       "abc",
       "YouTube", "abc",
       "\xEF\xBF\xBD"
       "abc"},
      // Nothing that names anything: the site and the id instead.
      {emoji, "YouTube", "dQw4w9WgXcQ", "youtube-dQw4w9WgXcQ"},
      {emoji + " !!! --- " + emoji, "Vimeo", "123 456", "vimeo-123456"},
      {"\xE2\x86\x92 \xE3\x80\x8C\xE3\x80\x8D", "Vimeo", "123", "vimeo-123"},
      {"", "video", "123 456", "video-123456"},
      {"???", "Vimeo", "", "vimeo"},
      {"???", "  My Site ", "../x", "my-site-x"},
      {"???", " ", "a/b", "video-ab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_file_name(c.title, c.label, c.id), c.expected) << c.title;
}

// The name stops at 120 characters or 180 bytes, whichever comes first. Spaces have to be
// collapsed before the cut: cutting the raw "a" plus 200 spaces at 120 would leave only "a",
// whereas the expected name still has 118 of the b's.
TEST(SanitizeFileName, Lengths) {
  EXPECT_EQ(sanitize_file_name(std::string(300, 'x'), "YouTube", "a"), std::string(120, 'x'));
  // A cut that ends in a space is trimmed.
  EXPECT_EQ(sanitize_file_name(std::string(119, 'x') + " yz", "YouTube", "a"),
            std::string(119, 'x'));
  // Collapsed runs count once.
  EXPECT_EQ(sanitize_file_name("a" + std::string(200, ' ') + std::string(200, 'b'), "X", "1"),
            "a " + std::string(118, 'b'));
  // Three-byte characters: 60 of them fill the 180 bytes left for the name.
  EXPECT_EQ(sanitize_file_name(repeat("\xE8\xAA\x9E", 150), "YouTube", "a"),
            repeat("\xE8\xAA\x9E", 60));
}

// Apart from "best" in either case, the text is stripped to letters and digits and a "p" is added
// without looking for one already there. "%(id)s" thus becomes "ids" and then "idsp", so no
// template field survives in the tag. If nothing is left, the tag is "best".
TEST(QualityLabel, Table) {
  struct Case {
    std::string quality;
    std::string expected;
  } cases[] = {
      {"best", "best"},
      {"Best", "best"},
      {"BEST", "best"},
      {"1080", "1080p"},
      {"2160", "2160p"},
      {"360", "360p"},
      {"1080p", "1080pp"},
      {"", "best"},
      {"../../x", "xp"},
      {"%(id)s", "idsp"},
      {"\xF0\x9F\x8E\x89", "best"},
      {"7 2 0", "720p"},
  };
  for (const auto& c : cases) EXPECT_EQ(quality_label(c.quality), c.expected) << c.quality;
}

// The starting point for the job tests, with no folder or playlist set here, so each table row
// shows only what it changes.
DownloadJob youtube_job() {
  DownloadJob job;
  // The site in the address supplies the label of a fallback name: "youtube" here, "video" for a
  // site that isn't recognised.
  job.url = "https://www.youtube.com/watch?v=abc";
  // Appears literally only in a fallback name such as "youtube-abc". The bracketed %(id)s in the
  // template is left for yt-dlp to fill in.
  job.videoId = "abc";
  job.title = "Hello";
  job.quality = "720";
  job.format = "mp4";
  return job;
}

// The job's own folder wins over the download folder and playlist. The title loses its percent
// signs, so the only fields yt-dlp expands are those the template adds itself.
TEST(BuildOutputArgs, FolderAndTemplate) {
  using Args = std::vector<std::string>;
  // Longer than the 180 characters allowed for a playlist folder, to show that the configured
  // download folder isn't cut.
  const std::string folder200(200, 'f');
  struct Case {
    std::string name;
    std::string download_dir;
    // Decides only for a job that has a playlist title but no playlist id. With an id, the title
    // makes a folder even when this is off.
    bool create_playlist_folder;
    // A plain function pointer, so the lambdas in the table can't capture locals such as
    // folder200.
    void (*change)(DownloadJob&);
    // The expected folder without trailing slashes. The "home:" prefix is added by the loop below
    // and isn't what yt-dlp receives.
    std::string home;
    std::string tmpl;
  } cases[] = {
      {"plain", "/home/u/Videos/", true, [](DownloadJob&) {}, "home:/home/u/Videos",
       "Hello [%(id)s] [720p].%(ext)s"},
      {"own folder wins over the playlist", "/home/u/Videos", true,
       [](DownloadJob& j) {
         j.outputDir = "/mnt/Mix//";
         j.playlistId = "PL";
         j.playlistTitle = "List";
       },
       "home:/mnt/Mix", "Hello [%(id)s] [720p].%(ext)s"},
      {"playlist", "/home/u/Videos/", true,
       [](DownloadJob& j) {
         j.playlistId = "PL";
         j.playlistTitle = "My: List";
         // Padded to two digits, so 3 gives "03 - ", while 123 stays whole. The prefix needs a
         // playlist id as well, and an index of 0 gives none.
         j.playlistIndex = 3;
       },
       "home:/home/u/Videos/My_ List", "03 - Hello [%(id)s] [720p].%(ext)s"},
      {"index 123", "/d", true,
       [](DownloadJob& j) {
         j.playlistId = "PL";
         j.playlistIndex = 123;
       },
       "home:/d", "123 - Hello [%(id)s] [720p].%(ext)s"},
      {"index 0", "/d", true,
       [](DownloadJob& j) {
         j.playlistId = "PL";
         j.playlistIndex = 0;
       },
       "home:/d", "Hello [%(id)s] [720p].%(ext)s"},
      {"index without a playlist", "/d", true, [](DownloadJob& j) { j.playlistIndex = 4; },
       "home:/d", "Hello [%(id)s] [720p].%(ext)s"},
      {"placeholder title", "/d", true,
       [](DownloadJob& j) {
         j.playlistId = "PL";
         j.playlistTitle = "N/A";
       },
       "home:/d", "Hello [%(id)s] [720p].%(ext)s"},
      {"blank title", "/d", true,
       [](DownloadJob& j) {
         j.playlistId = "PL";
         j.playlistTitle = " ";
       },
       "home:/d", "Hello [%(id)s] [720p].%(ext)s"},
      {"setting off, playlist job", "/d", false,
       [](DownloadJob& j) {
         j.playlistId = "PL";
         j.playlistTitle = "Mix";
       },
       "home:/d/Mix", "Hello [%(id)s] [720p].%(ext)s"},
      {"setting off, title only", "/d", false, [](DownloadJob& j) { j.playlistTitle = "Mix"; },
       "home:/d", "Hello [%(id)s] [720p].%(ext)s"},
      {"setting on, title only", "/d", true, [](DownloadJob& j) { j.playlistTitle = "Mix"; },
       "home:/d/Mix", "Hello [%(id)s] [720p].%(ext)s"},
      {"hostile playlist title", "/d", true,
       [](DownloadJob& j) {
         j.playlistId = "PL";
         // The ".." stays, but with the slashes around it replaced it is just part of one folder
         // name, not a step up.
         j.playlistTitle = "$HOME/../${PATH} %(id)s";
       },
       "home:/d/_HOME_..__{PATH} %(id)s", "Hello [%(id)s] [720p].%(ext)s"},
      // A long folder stays out of the template, so trimming cannot cut the tags.
      {"long playlist folder", "/d", true,
       [](DownloadJob& j) {
         j.playlistId = "PL";
         j.playlistTitle = std::string(200, 'p');
         j.playlistIndex = 5;
         j.quality = "1080";
       },
       "home:/d/" + std::string(180, 'p'), "05 - Hello [%(id)s] [1080p].%(ext)s"},
      {"long download folder", "/" + folder200, true, [](DownloadJob&) {}, "home:/" + folder200,
       "Hello [%(id)s] [720p].%(ext)s"},
      // A backslash is part of a Linux name, not a separator.
      {"backslash kept", "/home/u/a\\b\\", true, [](DownloadJob&) {}, "home:/home/u/a\\b\\",
       "Hello [%(id)s] [720p].%(ext)s"},
      {"root", "/", true, [](DownloadJob&) {}, "home:/", "Hello [%(id)s] [720p].%(ext)s"},
      {"title syntax", "/d", true, [](DownloadJob& j) { j.title = "%(id)s $HOME ${PATH}/x"; },
       "home:/d", "(id)s HOME {PATH} x [%(id)s] [720p].%(ext)s"},
      {"emoji title", "/d", true, [](DownloadJob& j) { j.title = "\xF0\x9F\x98\x80"; }, "home:/d",
       "youtube-abc [%(id)s] [720p].%(ext)s"},
      {"emoji title, unknown site", "/d", true,
       [](DownloadJob& j) {
         j.title = "\xF0\x9F\x98\x80";
         j.url = "https://example.com/v/1";
       },
       "home:/d", "video-abc [%(id)s] [720p].%(ext)s"},
      {"reserved title", "/d", true, [](DownloadJob& j) { j.title = "nul"; }, "home:/d",
       "nul_ [%(id)s] [720p].%(ext)s"},
      {"300-character title", "/d", true, [](DownloadJob& j) { j.title = std::string(300, 't'); },
       "home:/d", std::string(120, 't') + " [%(id)s] [720p].%(ext)s"},
      {"stored quality with a path", "/d", true, [](DownloadJob& j) { j.quality = "../../x"; },
       "home:/d", "Hello [%(id)s] [xp].%(ext)s"},
      // A sound job's names are its own: never a video job's of the same
      // video, whatever quality either asks for.
      {"sound job", "/d", true,
       [](DownloadJob& j) {
         j.format = "mp3";
         j.quality = "best";
       },
       "home:/d", "Hello [%(id)s] [audio].%(ext)s"},
      {"sound job with a video quality", "/d", true, [](DownloadJob& j) { j.format = "mp3"; },
       "home:/d", "Hello [%(id)s] [audio].%(ext)s"},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.downloadDirectory = c.download_dir;
    s.createPlaylistFolder = c.create_playlist_folder;
    DownloadJob job = youtube_job();
    c.change(job);
    // The home path is the same for every row. Being relative, it is taken from the working
    // directory of the yt-dlp process, so the real folder doesn't show up in the arguments.
    EXPECT_EQ(build_output_args(job), (Args{"-P", "home:.", "-o", c.tmpl})) << c.name;
    // Trailing slashes are stripped before comparing, so "/mnt/Mix//" matches "/mnt/Mix". The size
    // check in the loop keeps the root folder "/" from becoming empty.
    std::string dir = fs::path_text(job_output_dir(s, job));
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    EXPECT_EQ("home:" + dir, c.home) << c.name;
    EXPECT_EQ(build_output_template(job), c.tmpl) << c.name;
  }
}

// The marker is "new-" plus the start of the job id, here the eight characters before its first
// hyphen. It sits between the tags and the extension, so the name differs from the ordinary one
// while the extension stays last.
TEST(BuildOutputTemplate, AReplacingDownloadHasAMarkedName) {
  DownloadJob job = youtube_job();
  job.id = "0b7e6a52-8f1c-4c1e-9a59-3f0c2d4e5a61";
  EXPECT_EQ(replacing_stage(job), "new-0b7e6a52");
  EXPECT_EQ(build_output_template(job, replacing_stage(job)),
            "Hello [%(id)s] [720p].new-0b7e6a52.%(ext)s");
  job.format = "mp3";
  EXPECT_EQ(
      build_output_args(job, "new-x"),
      (std::vector<std::string>{"-P", "home:.", "-o", "Hello [%(id)s] [audio].new-x.%(ext)s"}));
}

// Path equality notices a trailing slash, so this pins down what the table test strips away: the
// job's own folder comes back exactly as stored.
TEST(JobOutputDir, OwnFolderUnchangedElseJoined) {
  AppSettings s;
  s.downloadDirectory = "/home/u/Videos/";
  DownloadJob job = youtube_job();
  job.outputDir = "/mnt/Mix/";
  EXPECT_EQ(job_output_dir(s, job), std::filesystem::path("/mnt/Mix/"));
  // The own folder has to be cleared first, since it would win over the playlist title set below.
  job.outputDir.reset();
  job.playlistId = "PL";
  job.playlistTitle = "Mix";
  EXPECT_EQ(job_output_dir(s, job), std::filesystem::path("/home/u/Videos/Mix"));
}

}  // namespace
}  // namespace halvexa
