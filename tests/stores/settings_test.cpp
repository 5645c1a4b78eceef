/*
 * Tests the settings store, which keeps one JSON record in the config folder. Reading runs in two
 * stages: a strict reader turns text or a parsed value into a record or a Json error, then loading
 * corrects values that are blank or out of range. load_settings answers with defaults whenever it
 * gets no valid record, while read_settings reports a file that cannot be read. Saving writes
 * values as given, under a lock file, and first moves aside a file that does not load. The fixture
 * points HOME and the config root at separate temporary folders.
 */
#include "stores/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>

#include "core/fs.hpp"
#include "support/read_fault.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

using testing::TempDir;

// The 17 keys a record must have, without braces so that more can be appended. The values differ
// from the defaults in the theme, language and most flags, so a silent fall back to defaults
// cannot pass for a successful load.
constexpr std::string_view kRequired17 =
    R"("theme":"light","language":"pt","downloadDirectory":"/media/videos","parallelDownloads":1,)"
    R"("skipExisting":false,"createPlaylistFolder":false,"defaultFormat":"mp3",)"
    R"("defaultQuality":"720","embedMetadata":false,"embedThumbnail":true,"subtitles":"all",)"
    R"("subtitleLanguage":"pt","embedSubtitles":true,"authMode":"browser","browser":"firefox",)"
    R"("enableTechnicalLogs":true,"debugMode":true)";

// Appends extra members after the required ones. Naming a required key again thus produces a
// repeated key, which some tests want.
std::string with_required(std::string_view extra) {
  std::string s = "{";
  s += kRequired17;
  if (!extra.empty()) {
    s += ",";
    s += extra;
  }
  s += "}";
  return s;
}

class SettingsStore : public ::testing::Test {
 protected:
  Env env() const {
    return env_from_map(
        {{"HOME", (dir / "home").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
  }
  std::filesystem::path file() const {
    return dir / "config" / "com.halvexa.app" / "settings.json";
  }
  // Writes through a plain stream rather than the store, so that a test can place content the
  // store would not produce and no lock file appears.
  void write(std::string_view content) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << content;
  }
  // Depends on the environment because the default download folder is derived from it.
  AppSettings defaults() const { return default_settings(env()); }

  TempDir dir;
};

TEST_F(SettingsStore, NoFileGivesDefaultsAndCreatesOnlyTheFolder) {
  AppSettings s = load_settings(env());
  AppSettings expected;
  expected.downloadDirectory = (dir / "home" / "Downloads").string();
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(std::filesystem::is_directory(file().parent_path()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsStore, UnreadableOrInvalidFilesGiveDefaultsAndStayUntouched) {
  const std::string good = with_required("");
  // One fault rejects the whole record; no part of it is mixed with defaults. The array case has
  // 16 values, one short of the 17 required.
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF" + good,                         // byte-order mark
      good + " x",                                   // text after the record
      good.substr(0, good.size() / 2),               // truncated
      with_required(R"("cardGlowWidth":"th\xFF")"),  // not UTF-8
      R"({"theme":"dark"})",                         // required keys missing
      with_required(R"("embedChapters":null)"),      // null for a defaulted flag
      with_required(R"("theme":"light")"),           // repeated key
      R"(["dark","en","/x",2,true,true,"mp4","1080",true,false,"off","en",false,"none","chrome",false])",
      "null",
      "[]",
  };
  for (const auto& content : cases) {
    write(content);
    EXPECT_EQ(load_settings(env()), defaults()) << content;
    EXPECT_EQ(*fs::read_file(file()), content);
  }
  // The number must be a plain unsigned 32-bit integer: "2.0" is refused although it is whole, and
  // 4294967296 is one above the largest value.
  for (std::string_view bad : {"-1", "1.5", "2.0", "\"2\"", "4294967296", "null"}) {
    std::string content = with_required("");
    // 21 is the length of "parallelDownloads":1 with its quotes and colon, so the key and its
    // value are replaced together.
    content.replace(content.find("\"parallelDownloads\":1"), 21,
                    "\"parallelDownloads\":" + std::string(bad));
    write(content);
    EXPECT_EQ(load_settings(env()), defaults()) << bad;
  }
}

// An absent key takes its own absent value, which may differ from the default for a new install:
// embedChapters is true in the defaults but false here.
TEST_F(SettingsStore, RequiredKeysOnlyTakeTheAbsentValues) {
  write(with_required(""));
  AppSettings s = load_settings(env());
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.downloadDirectory, "/media/videos");
  EXPECT_TRUE(s.debugMode);
  EXPECT_EQ(s.audioOnlyFormat, "mp3");
  EXPECT_FALSE(s.writeAutoSubtitles);
  EXPECT_FALSE(s.embedChapters);  // unlike its default
  EXPECT_TRUE(s.sponsorblockRemove.empty());
  EXPECT_TRUE(s.sponsorblockMark.empty());
  EXPECT_FALSE(s.globalShortcutsEnabled);
  EXPECT_EQ(s.shortcutDownloadVideo, "CommandOrControl+Shift+D");
  EXPECT_EQ(s.shortcutDownloadAudio, "CommandOrControl+Shift+M");
  EXPECT_FALSE(s.rightsNoticeAccepted);
  EXPECT_TRUE(s.cardGlow);
  EXPECT_EQ(s.cardGlowWidth, "thick");

  // Before the load corrections the absent texts are empty.
  auto raw = visit_app_settings_text(with_required(""));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->audioOnlyFormat, "");
  EXPECT_EQ(raw->shortcutDownloadVideo, "");
  EXPECT_EQ(raw->cardGlowWidth, "thick");
}

TEST_F(SettingsStore, LoadCorrections) {
  const std::string home_downloads = (dir / "home" / "Downloads").string();
  auto field = [](std::string key, std::string value) { return "\"" + key + "\":" + value; };
  // Pairs an extra member with a check on the loaded record. Matching is exact on case: "M4A"
  // becomes the default "mp3", not "m4a". A shortcut of only white space, the wide space U+3000
  // included, is replaced, but " Alt+A " keeps its spaces. Unknown keys are skipped whatever they
  // hold, and repeated list items stay.
  std::vector<std::pair<std::string, std::function<bool(const AppSettings&)>>> cases = {
      {field("cardGlowWidth", R"("Thick")"), [](auto& s) { return s.cardGlowWidth == "thick"; }},
      {field("cardGlowWidth", R"("thin")"), [](auto& s) { return s.cardGlowWidth == "thin"; }},
      {field("cardGlowWidth", R"("medium")"), [](auto& s) { return s.cardGlowWidth == "medium"; }},
      {field("audioOnlyFormat", R"("M4A")"), [](auto& s) { return s.audioOnlyFormat == "mp3"; }},
      {field("audioOnlyFormat", R"("m4a")"), [](auto& s) { return s.audioOnlyFormat == "m4a"; }},
      {field("shortcutDownloadAudio", R"(" Alt+A ")"),
       [](auto& s) { return s.shortcutDownloadAudio == " Alt+A "; }},
      {field("shortcutDownloadAudio", R"(" \u3000\t")"),
       [](auto& s) { return s.shortcutDownloadAudio == "CommandOrControl+Shift+M"; }},
      {field("shortcutDownloadVideo", R"("")"),
       [](auto& s) { return s.shortcutDownloadVideo == "CommandOrControl+Shift+D"; }},
      {field("unknown", R"({"a":[1,null]})") + "," + field("other", "null") + "," +
           field("third", "[[]]"),
       [](auto& s) { return s.theme == "light"; }},
      {field("sponsorblockMark", R"(["intro","intro"])"),
       [](auto& s) {
         return s.sponsorblockMark == std::vector<std::string>{"intro", "intro"};
       }},
  };
  for (const auto& [extra, check] : cases) {
    write(with_required(extra));
    EXPECT_TRUE(check(load_settings(env()))) << extra;
  }

  struct Num {
    std::string given;
    uint32_t loaded;
  };
  // Loading clamps the number to 1 or 2: 0 rises to 1 and 9 falls to 2. The largest 32-bit value
  // still parses and is clamped, whereas one more would reject the record.
  for (const Num& n :
       {Num{"0", 1}, Num{"1", 1}, Num{"2", 2}, Num{"3", 2}, Num{"9", 2}, Num{"4294967295", 2}}) {
    std::string content = with_required("");
    content.replace(content.find("\"parallelDownloads\":1"), 21,
                    "\"parallelDownloads\":" + n.given);
    write(content);
    EXPECT_EQ(load_settings(env()).parallelDownloads, n.loaded) << n.given;
  }

  struct Folder {
    std::string given;
    std::string loaded;
  };
  // Only a blank folder is replaced by the default. Other text stays as written, trailing space
  // included, and the folder need not exist.
  for (const Folder& f : {Folder{"   ", home_downloads}, Folder{"", home_downloads},
                          Folder{"/data/x ", "/data/x "}, Folder{"/no/such", "/no/such"}}) {
    std::string content = with_required("");
    // 15 is the length of the path with both quotes.
    content.replace(content.find("\"/media/videos\""), 15, "\"" + f.given + "\"");
    write(content);
    EXPECT_EQ(load_settings(env()).downloadDirectory, f.loaded) << f.given;
  }
}

TEST(SettingsReader, Messages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A missing key is reported by the first one absent, here theme. The 28 elements are the 17
  // required fields and the 11 that may be left out.
  const Case cases[] = {
      {with_required(R"("theme":"x")"), "duplicate field `theme`"},
      {R"({"language":"en"})", "missing field `theme`"},
      {"[\"dark\"]", "invalid length 1, expected struct AppSettings with 28 elements"},
      {"\"dark\"", "invalid type: string \"dark\", expected struct AppSettings"},
      {with_required(R"("embedChapters":null)"), "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = visit_app_settings_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, ErrorKind::Json);
    EXPECT_EQ(r.error().detail, c.message);
  }
}

TEST(SettingsReader, ArrayFormAndArgumentDuplicates) {
  // Holds the same values as kRequired17, in field order, so the array and object forms can be
  // compared directly.
  std::string req17 =
      R"("light","pt","/media/videos",1,false,false,"mp3","720",false,true,"all","pt",true,"browser","firefox",true,true)";
  auto a17 = visit_app_settings_text("[" + req17 + "]");
  ASSERT_TRUE(a17.ok());
  EXPECT_EQ(*a17, *visit_app_settings_text(with_required("")));

  // The 11 optional fields in order, from audioOnlyFormat to cardGlowWidth. An array may stop
  // after the 17th value, but one with a 29th is refused.
  std::string later11 = R"("m4a",true,true,["sponsor"],[],true,"A","B",true,false,"thin")";
  auto a28 = visit_app_settings_text("[" + req17 + "," + later11 + "]");
  ASSERT_TRUE(a28.ok());
  EXPECT_EQ(a28->cardGlowWidth, "thin");
  EXPECT_EQ(a28->sponsorblockRemove, std::vector<std::string>{"sponsor"});
  EXPECT_FALSE(a28->cardGlow);

  auto a29 = visit_app_settings_text("[" + req17 + "," + later11 + ",1]");
  ASSERT_FALSE(a29.ok());
  EXPECT_EQ(a29.error().detail, "invalid length 29, expected fewer elements in array");

  // A parsed argument keeps the last of a repeated key.
  auto value = json::parse(with_required(R"("theme":"system")"), {json::Duplicates::LastWins});
  ASSERT_TRUE(value.ok());
  auto arg = visit_app_settings(*value);
  ASSERT_TRUE(arg.ok());
  EXPECT_EQ(arg->theme, "system");
}

TEST_F(SettingsStore, SaveWritesThePrettyFormUnchanged) {
  AppSettings s = defaults();
  // The quote tests escaping. The 0 and the capital in "Thick" are values that loading would
  // correct, so finding them in the file proves that saving does not.
  s.downloadDirectory = "/home/u/Vid\"eos";
  s.parallelDownloads = 0;
  s.sponsorblockRemove = {"sponsor"};
  s.cardGlowWidth = "Thick";
  ASSERT_TRUE(save_settings_file(env(), s).ok());
  // The exact form on disk: keys in field order, two spaces of indent, an empty list as [], and no
  // line break at the end.
  const std::string golden = R"({
  "theme": "dark",
  "language": "en",
  "downloadDirectory": "/home/u/Vid\"eos",
  "parallelDownloads": 0,
  "skipExisting": true,
  "createPlaylistFolder": true,
  "defaultFormat": "mp4",
  "defaultQuality": "1080",
  "embedMetadata": true,
  "embedThumbnail": false,
  "subtitles": "off",
  "subtitleLanguage": "en",
  "embedSubtitles": false,
  "authMode": "none",
  "browser": "chrome",
  "enableTechnicalLogs": false,
  "debugMode": false,
  "audioOnlyFormat": "mp3",
  "writeAutoSubtitles": false,
  "embedChapters": true,
  "sponsorblockRemove": [
    "sponsor"
  ],
  "sponsorblockMark": [],
  "globalShortcutsEnabled": false,
  "shortcutDownloadVideo": "CommandOrControl+Shift+D",
  "shortcutDownloadAudio": "CommandOrControl+Shift+M",
  "rightsNoticeAccepted": false,
  "cardGlow": true,
  "cardGlowWidth": "Thick"
})";
  EXPECT_EQ(*fs::read_file(file()), golden);

  AppSettings loaded = load_settings(env());
  // The corrections apply to the loaded copy only: 0 becomes 1 and "Thick" becomes "thick".
  EXPECT_EQ(loaded.parallelDownloads, 1u);
  EXPECT_EQ(loaded.cardGlowWidth, "thick");
  EXPECT_EQ(loaded.downloadDirectory, s.downloadDirectory);
  EXPECT_EQ(*fs::read_file(file()), golden);  // loading never rewrites

  // The compact form has the same keys and no white space between tokens.
  std::string compact = serialize_app_settings(s);
  EXPECT_EQ(compact.substr(0, 40), R"({"theme":"dark","language":"en","downloa)");
  // Reading the compact form back gives the uncorrected record, as this reader does not apply the
  // load corrections.
  EXPECT_EQ(*visit_app_settings_text(compact), s);
}

TEST_F(SettingsStore, SaveFailures) {
  std::filesystem::create_directories(dir / "config");
  // A file in place of the app's folder makes the save fail with Io, while loading still answers
  // with defaults.
  std::ofstream(dir / "config" / "com.halvexa.app") << "not a folder";
  auto st = save_settings_file(env(), defaults());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::Io);
  EXPECT_EQ(load_settings(env()), defaults());

  Env no_home = env_from_map({});
  auto path = settings_path(no_home);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().kind, ErrorKind::Message);
  EXPECT_FALSE(save_settings_file(no_home, AppSettings{}).ok());
  // With no home the default folder is the relative name "Downloads".
  EXPECT_EQ(load_settings(no_home).downloadDirectory, "Downloads");
}

TEST_F(SettingsStore, FileThatDoesNotLoadIsKeptAsideBeforeASave) {
  const auto folder = file().parent_path();
  // All required keys are present; the null for a flag alone makes the record invalid.
  const std::string broken = with_required(R"("cardGlow":null)");
  write(broken);
  ASSERT_TRUE(save_settings_file(env(), defaults()).ok());
  EXPECT_EQ(*fs::read_file(folder / "settings.json.bad"), broken);
  EXPECT_EQ(load_settings(env()), defaults());

  // A second damage keeps the first copy; an empty file holds nothing to keep.
  write("{\"theme\":");
  ASSERT_TRUE(save_settings_file(env(), defaults()).ok());
  EXPECT_EQ(*fs::read_file(folder / "settings.json.bad"), broken);
  EXPECT_EQ(*fs::read_file(folder / "settings.json.bad.2"), "{\"theme\":");
  write("");
  ASSERT_TRUE(save_settings_file(env(), defaults()).ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.bad.3"));

  // A file that loads is simply replaced.
  ASSERT_TRUE(save_settings_file(env(), defaults()).ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.bad.3"));
}

TEST_F(SettingsStore, AFileThatCannotBeReadIsNeitherAnsweredAsDefaultsNorReplaced) {
  const std::string good = with_required(R"("cardGlowWidth":"thin")");
  write(good);
  // The fault is created anew for each code and ends with the loop body, so the checks after the
  // loop read the real file. Replacing the file here would lose good settings that merely could
  // not be read at that moment.
  for (int error : {EIO, EMFILE}) {
    testing::ReadFault fault(file(), error);
    auto read = read_settings(env());
    ASSERT_FALSE(read.ok()) << error;
    EXPECT_EQ(read.error().kind, ErrorKind::Io);
    EXPECT_EQ(read.error(), AppError::io_code(error));
    // What runs in the background still gets a usable record.
    EXPECT_EQ(load_settings(env()), defaults());
    auto saved = save_settings_file(env(), defaults());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), AppError::io_code(error));
  }
  EXPECT_EQ(*fs::read_file(file()), good);
  EXPECT_FALSE(std::filesystem::exists(file().parent_path() / "settings.json.bad"));
  // Once the fault is gone the user's own values come back, which shows that neither failed save
  // touched them.
  auto read = read_settings(env());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->theme, "light");
  EXPECT_EQ(read->cardGlowWidth, "thin");

  // Missing and invalid files are no read errors: the defaults, as a load.
  write("{\"theme\":");
  // Invalid content was read successfully, so it is answered with defaults rather than an error.
  EXPECT_EQ(read_settings(env()).value(), defaults());
  std::filesystem::remove(file());
  EXPECT_EQ(read_settings(env()).value(), defaults());
}

TEST_F(SettingsStore, SaveHoldsTheLockFileBesideTheStore) {
  ASSERT_TRUE(save_settings_file(env(), defaults()).ok());
  // The lock file stays on disk after the save has let go of it.
  EXPECT_TRUE(std::filesystem::is_regular_file(file().string() + ".lock"));
  // The name has to be free before a folder can take it. A folder there cannot be opened as a
  // lock, so the save must fail.
  std::filesystem::remove(file().string() + ".lock");
  std::filesystem::create_directories(file().string() + ".lock/inner");
  EXPECT_FALSE(save_settings_file(env(), defaults()).ok());
}

TEST_F(SettingsStore, DefaultDownloadDirPrefersTheXdgFolder) {
  EXPECT_EQ(default_download_dir(env()), (dir / "home" / "Downloads").string());
  std::filesystem::create_directories(dir / "config");
  // The entry for downloads is picked out among comments and other entries, and $HOME is replaced
  // by the home of the given environment, not that of the running process.
  std::ofstream(dir / "config" / "user-dirs.dirs")
      << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n";
  EXPECT_EQ(default_download_dir(env()), (dir / "home" / "Baixados").string());
  EXPECT_EQ(load_settings(env()).downloadDirectory, (dir / "home" / "Baixados").string());
  EXPECT_EQ(default_download_dir(env_from_map({})), "Downloads");
}

TEST_F(SettingsStore, LoadsOverlappingSavesNeverSeeAHalfWrittenFile) {
  AppSettings a = defaults();
  a.downloadDirectory = "/first";
  AppSettings b = defaults();
  b.downloadDirectory = "/second";
  b.sponsorblockMark.assign(200, "interaction");  // a larger file widens the window
  ASSERT_TRUE(save_settings_file(env(), a).ok());
  std::atomic<bool> done{false};
  std::thread saver([&] {
    // Even rounds save the large record and odd rounds the small one, so the file's length keeps
    // changing under the reader.
    for (int i = 0; i < 40; ++i) (void)save_settings_file(env(), i % 2 ? a : b);
    done = true;
  });
  int loads = 0;
  // The second condition forces at least one load even if the saver finishes first.
  while (!done || loads == 0) {
    std::string folder = load_settings(env()).downloadDirectory;
    // A load that met a partial file would return the default folder, which is neither of these
    // two names.
    ASSERT_TRUE(folder == "/first" || folder == "/second") << folder;
    ++loads;
  }
  saver.join();
}

}  // namespace
}  // namespace halvexa
