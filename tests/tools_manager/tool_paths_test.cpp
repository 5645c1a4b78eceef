/*
 * Checks where the tools manager looks for yt-dlp, ffmpeg, ffprobe and a JavaScript runtime, and
 * which file wins when several are present. The search tests build a Tree of empty folders in a
 * temporary directory, plant dummy files in it with put, and hand its ToolContext to a resolver.
 * Since the environment comes from a map, the resolvers see the Tree's PATH and HOME instead of
 * the machine's. Order is shown by spoiling the current winner, through deletion or a smaller
 * size, and resolving again. The remaining tests cover the app's own yt-dlp path, PATH parsing,
 * the resource folder and the cell that remembers one detection.
 */
#include "tools_manager/tool_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace fsys = std::filesystem;
using testing::TempDir;

// The mode is set explicitly after writing, so the umask of the test run does not decide whether
// the file is executable. An existing file is truncated, which lets a caller shrink a planted tool
// by calling this again with a smaller size.
void put(const fsys::path& p, size_t size = 16, bool executable = true) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  fsys::permissions(p, executable ? fsys::perms(0755) : fsys::perms(0644));
}

// A program folder, a resource folder, a data folder, two PATH folders and
// two system folders, all inside one temporary tree.
struct Tree {
  // Must stay ahead of root, which is initialised from tmp.path(); members are initialised in the
  // order they are declared.
  TempDir tmp;
  fsys::path root = tmp.path();
  ToolContext ctx;
  std::map<std::string, std::string> vars;

  Tree() {
    vars = {{"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"PATH", (root / "path1").string() + ":" + (root / "path2").string()}};
    ctx.exe_dir = root / "exe";
    ctx.resource_dir = root / "res";
    ctx.system_bin_dirs = {root / "sys1", root / "sys2"};
    refresh();
  }
  // Changes one variable and rebuilds ctx.env in the same step, so the next resolve works with the
  // new value. The other variables keep what the constructor gave them.
  void set(const std::string& name, const std::string& value) {
    vars[name] = value;
    refresh();
  }
  void refresh() { ctx.env = env_from_map(vars); }
};

// Plants the tool at every candidate, then removes the winner one by one:
// each resolve must give the next candidate in order, and then fail.
void expect_order(Tree& t, Result<fsys::path> (*resolve)(const ToolContext&),
                  const std::vector<fsys::path>& order, const std::vector<fsys::path>& never,
                  const std::string& missing_name) {
  for (const auto& p : order) put(p);
  // These stay on disk to the end. If the resolver looked in one of them, the last resolve would
  // still succeed after everything in order is gone, and the test would fail.
  for (const auto& p : never) put(p);
  for (const auto& expected : order) {
    auto r = resolve(t.ctx);
    // A fatal assertion here leaves only this helper; the calling test goes on, so a loop over
    // several tools still reaches its next case.
    ASSERT_TRUE(r.ok()) << "expected " << expected;
    EXPECT_EQ(*r, expected);
    fsys::remove(expected);
  }
  auto r = resolve(t.ctx);
  // The streamed *r is evaluated only when the assertion fails, which is when r does hold a path.
  ASSERT_FALSE(r.ok()) << *r;
  EXPECT_EQ(r.error(), AppError::missing_tool(missing_name));
  EXPECT_EQ(app_error_message(r.error()), missing_name + " is missing or unavailable");
}

// The order is the environment variable, the program folder and its subfolders, the app's own copy
// in the data folder, the resource folder, and last the PATH folders from left to right. A copy in
// the ffmpeg folder counts beside the program but not under the resource folder.
TEST(ToolPaths, YtdlpSearchOrder) {
  Tree t;
  auto r = t.root;
  t.set("YT_DLP_PATH", (r / "env" / "yt-dlp").string());
  expect_order(t, resolve_ytdlp,
               {r / "env/yt-dlp", r / "exe/yt-dlp", r / "exe/binaries/yt-dlp",
                r / "exe/resources/binaries/yt-dlp/linux-x64/yt-dlp",
                r / "exe/resources/binaries/ffmpeg/linux-x64/yt-dlp",
                r / "data/com.halvexa.app/binaries/yt-dlp",
                r / "res/resources/binaries/yt-dlp/linux-x64/yt-dlp",
                r / "res/binaries/yt-dlp/linux-x64/yt-dlp", r / "res/yt-dlp/linux-x64/yt-dlp",
                r / "path1/yt-dlp", r / "path2/yt-dlp"},
               // The well-known folders stand in for a package manager's
               // folder, which is searched for the ffmpeg tools only.
               {r / "home/.local/bin/yt-dlp", r / "sys1/yt-dlp", r / "sys2/yt-dlp",
                r / "res/ffmpeg/linux-x64/yt-dlp"},
               "yt-dlp");
}

// Both tools share one order, so a table drives the same check twice, each time with a fresh Tree.
// The display name differs from the file name: a search for "ffmpeg" that finds nothing must
// report "FFmpeg".
TEST(ToolPaths, FfmpegAndFfprobeSearchOrder) {
  struct Case {
    Result<fsys::path> (*resolve)(const ToolContext&);
    const char* var;
    const char* file;
    const char* display;
  } cases[] = {{resolve_ffmpeg, "FFMPEG_PATH", "ffmpeg", "FFmpeg"},
               {resolve_ffprobe, "FFPROBE_PATH", "ffprobe", "FFprobe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Tree t;
    auto r = t.root;
    std::string f = c.file;
    t.set(c.var, (r / "env" / f).string());
    expect_order(
        t, c.resolve,
        {r / "env" / f, r / "exe" / f, r / "exe/binaries" / f,
         r / "exe/resources/binaries/yt-dlp/linux-x64" / f,
         r / "exe/resources/binaries/ffmpeg/linux-x64" / f,
         r / "res/resources/binaries/ffmpeg/linux-x64" / f, r / "res/binaries/ffmpeg/linux-x64" / f,
         r / "res/ffmpeg/linux-x64" / f, r / "path1" / f, r / "path2" / f,
         r / "home/.local/bin" / f, r / "sys1" / f, r / "sys2" / f},
        // No own copy in the data folder, no yt-dlp family folder.
        {r / "data/com.halvexa.app/binaries" / f, r / "res/yt-dlp/linux-x64" / f}, c.display);
  }
}

// Only path1/yt-dlp exists as a fallback, so getting it back means that the variable was passed
// over. A folder is accepted because existence is the sole test. The value with a leading blank is
// not trimmed: it names a relative path that does not exist, and the search moves on.
TEST(ToolPaths, EnvironmentValueIsTakenAsWrittenAndOnlyTestedForExistence) {
  Tree t;
  put(t.root / "path1/yt-dlp");
  fsys::create_directories(t.root / "a folder");
  struct Case {
    std::string value;
    fsys::path expected;
  } cases[] = {
      {(t.root / "nowhere").string(), t.root / "path1/yt-dlp"},
      {(t.root / "a folder").string(), t.root / "a folder"},
      {"", t.root / "path1/yt-dlp"},
      {" " + (t.root / "a folder").string(), t.root / "path1/yt-dlp"},
  };
  for (const auto& c : cases) {
    t.set("YT_DLP_PATH", c.value);
    auto r = resolve_ytdlp(t.ctx);
    ASSERT_TRUE(r.ok()) << c.value;
    EXPECT_EQ(*r, c.expected) << c.value;
  }
}

// The folder must exist when the function returns, so that a caller can write the file straight
// away, while the file itself must not be created.
TEST(ToolPaths, AppCopyPathCreatesItsFolderOnly) {
  Tree t;
  auto p = app_ytdlp_path(t.ctx.env);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, t.root / "data/com.halvexa.app/binaries/yt-dlp");
  EXPECT_TRUE(fsys::is_directory(p->parent_path()));
  EXPECT_FALSE(fsys::exists(*p));
  // No home and no data folder: nowhere to put it.
  EXPECT_FALSE(app_ytdlp_path(env_from_map({})));
}

TEST(ToolPaths, PathSearchSkipsEmptyRelativeAndNonExecutableEntries) {
  TempDir tmp;
  auto cwd = fsys::current_path();
  // The relative entries are resolved against the working directory, so it is moved to where "."
  // and "rel" really hold an executable yt-dlp. Without this they would miss simply because no
  // file was there, and the test would prove nothing.
  fsys::current_path(tmp.path());
  put(tmp.path() / "yt-dlp");
  put(tmp.path() / "rel/yt-dlp");
  put(tmp.path() / "plain/yt-dlp", 16, /*executable=*/false);
  // A folder with the tool's name has execute bits too, so this entry checks that the search asks
  // for a regular file and not just for permissions.
  fsys::create_directories(tmp.path() / "dir/yt-dlp");
  auto good = tmp.path() / "good/yt-dlp";
  put(good);
  auto plain = (tmp.path() / "plain").string();
  auto dir = (tmp.path() / "dir").string();
  struct Case {
    std::string path;
    std::optional<fsys::path> expected;
  } cases[] = {
      {"", std::nullopt},
      {":.:rel:./rel", std::nullopt},
      {"::.:rel:" + plain + ":" + dir + ":" + good.parent_path().string(), good},
  };
  for (const auto& c : cases) {
    auto env = env_from_map({{"PATH", c.path}});
    EXPECT_EQ(search_path(env, "yt-dlp"), c.expected) << c.path;
  }
  EXPECT_EQ(search_path(env_from_map({}), "yt-dlp"), std::nullopt);
  // The working directory belongs to the whole process, so it is put back before tmp goes out of
  // scope. The checks above are non-fatal and cannot skip this line.
  fsys::current_path(cwd);
}

TEST(ToolPaths, ResourceFolderOfInstalledAndBuildTreePrograms) {
  TempDir tmp;
  fsys::create_directories(tmp.path() / "prefix/bin");
  fsys::create_directories(tmp.path() / "prefix/share/halvexa");
  fsys::create_directories(tmp.path() / "build/src/platform");
  // A bin folder with share/halvexa beside it maps to that share folder. The build folder has no
  // such neighbour, so it is its own resource folder.
  EXPECT_EQ(resource_dir_for(tmp.path() / "prefix/bin"), tmp.path() / "prefix/share/halvexa");
  EXPECT_EQ(resource_dir_for(tmp.path() / "build/src/platform"), tmp.path() / "build/src/platform");
  auto dir = program_dir();
  ASSERT_TRUE(dir);
  // Ties program_dir to the running test binary; renaming that build target means changing this
  // string as well.
  EXPECT_TRUE(fsys::exists(*dir / "tools_manager_tool_paths_test"));
}

// The size limit is inclusive: 8191 bytes is refused and 8192 accepted. The WindowsApps file has
// 9000 bytes, so only its folder name can rule it out, and the lower-case twin shows that the name
// is compared with case.
TEST(JsRuntime, UsableRuntimeRule) {
  TempDir tmp;
  struct Case {
    const char* name;
    size_t size;
    bool usable;
  } cases[] = {
      {"small/node", 8191, false},
      {"big/node", 8192, true},
      {"WindowsApps/node", 9000, false},
      {"windowsapps/node", 9000, true},
  };
  for (const auto& c : cases) {
    put(tmp.path() / c.name, c.size);
    EXPECT_EQ(is_usable_runtime(tmp.path() / c.name), c.usable) << c.name;
  }
  fsys::create_directories(tmp.path() / "folder");
  EXPECT_FALSE(is_usable_runtime(tmp.path() / "folder"));
  EXPECT_FALSE(is_usable_runtime(tmp.path() / "missing"));
}

// Deno is looked for on PATH first, then node in the system folders and only after that on PATH,
// then bun. Files are planted at exactly 8192 bytes, the smallest usable size.
TEST(JsRuntime, DetectionOrder) {
  Tree t;
  auto r = t.root;
  // Each winner, once made too small, hands over to the next candidate.
  std::vector<std::pair<fsys::path, std::string>> order = {{r / "path1/deno", "deno"},
                                                           {r / "sys1/node", "node"},
                                                           {r / "sys2/node", "node"},
                                                           {r / "path1/node", "node"},
                                                           {r / "path2/bun", "bun"}};
  for (const auto& [p, name] : order) put(p, 8192);
  // PATH gives its first hit only: a rejected path1/deno is not replaced by
  // this one.
  put(r / "path2/deno", 8192);
  for (const auto& [p, name] : order) {
    auto found = detect_js_runtime(t.ctx);
    ASSERT_TRUE(found) << p;
    EXPECT_EQ(*found, (JsRuntime{name, p}));
    // One byte below the limit: the file still exists and is executable, so the next round tests
    // rejection by size and not absence.
    put(p, 8191);
  }
  EXPECT_EQ(detect_js_runtime(t.ctx), std::nullopt);
}

TEST(JsRuntime, CellDetectsOnceAndKeepsAnAbsence) {
  Tree t;
  JsRuntimeCell cell;
  auto detect = [&] { return detect_js_runtime(t.ctx); };
  EXPECT_EQ(cell.get(detect), std::nullopt);
  put(t.root / "path1/node", 9000);
  // Shows that the planted node can be detected now, so the empty answer on the next line can only
  // come from what the cell kept.
  EXPECT_EQ(detect(), (JsRuntime{"node", t.root / "path1/node"}));
  EXPECT_EQ(cell.get(detect), std::nullopt);
  // The process-wide cell answers the same every time.
  EXPECT_EQ(cached_js_runtime(), cached_js_runtime());
}

}  // namespace
}  // namespace halvexa
