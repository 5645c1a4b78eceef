/*
 * Covers the asset scope code in four independent tests: which files an AssetScope resolves, how a
 * path turns into an asset URL and back, which content type a name gets, and how a Range header is
 * read against a file size. A scope starts empty and resolves a file only after allow_file has
 * taken it. Only the first test works with real files, in a temporary folder; the others pass
 * plain strings.
 */
#include "commands/asset_scope.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

TEST(AssetScope, OnlyPickedRegularFilesExactly) {
  testing::TempDir dir;
  auto write = [&](const std::string& name) {
    std::ofstream(dir / name) << "data";
    return dir / name;
  };
  auto picked = write("a.mp4");
  auto sibling = write("b.mp4");
  // The link itself is never allowed. It resolves further down only because it leads to the picked
  // file.
  std::filesystem::create_symlink(picked, dir / "link.mp4");

  AssetScope scope;
  EXPECT_TRUE(scope.empty());
  EXPECT_FALSE(scope.resolve(picked)) << "nothing is in scope at start";
  EXPECT_FALSE(scope.allow_file(dir.path())) << "a folder is never added";
  EXPECT_FALSE(scope.allow_file(dir / "missing.mp4"));
  EXPECT_TRUE(scope.empty());

  ASSERT_TRUE(scope.allow_file(picked));
  EXPECT_EQ(scope.resolve(picked), std::filesystem::canonical(picked));
  EXPECT_FALSE(scope.resolve(sibling)) << "the file's folder is not in scope";
  EXPECT_FALSE(scope.resolve(dir.path()));
  // Other spellings of the same file resolve to it; relative paths never do.
  EXPECT_TRUE(scope.resolve(dir.path() / "." / "a.mp4"));
  EXPECT_TRUE(scope.resolve(dir / "link.mp4"));
  EXPECT_FALSE(scope.resolve("a.mp4"));
}

TEST(AssetScope, UrlRoundTrip) {
  // The second name holds a literal %20, which must come back as those three characters and not as
  // a space.
  const std::string paths[] = {"/home/u/My Videos/a b.mp4", "/tmp/x%20y#?.webm",
                               "/tmp/\xC3\xA9t\xC3\xA9.mp3"};
  for (const auto& p : paths) {
    std::string url = asset_url_for_path(p);
    ASSERT_TRUE(url.starts_with("asset://localhost/%2F")) << url;
    auto back = asset_path_from_url_path(url.substr(std::string("asset://localhost").size()));
    EXPECT_EQ(back, p);
  }
  // A cut-off escape, a non-hex escape, an encoded NUL and an empty path are refused rather than
  // decoded in part.
  EXPECT_EQ(asset_path_from_url_path("/%2Ftmp%2"), std::nullopt);
  EXPECT_EQ(asset_path_from_url_path("/%2Ftmp%zz"), std::nullopt);
  EXPECT_EQ(asset_path_from_url_path("/%2Fa%00b"), std::nullopt);
  EXPECT_EQ(asset_path_from_url_path("/"), std::nullopt);
}

TEST(AssetScope, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-1.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/icon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/v/clip.webm"), "video/webm");
  // The dot belongs to the folder, so the name has no extension.
  EXPECT_EQ(content_type_for("/a.dir/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/x.unknown"), "application/octet-stream");
}

TEST(AssetScope, Ranges) {
  struct Case {
    const char* header;
    uint64_t size;
    RangeKind kind;
    uint64_t first, last;
  };
  // Both ends are inclusive. For 100 bytes, -30 means the last thirty, so 100 - 30 = 70 up to 99,
  // and an end of 500 is cut to 99. Forms that are not taken, such as two ranges or 5-2, give
  // Whole.
  const Case cases[] = {
      {"", 100, RangeKind::Whole, 0, 0},
      {"bytes=0-", 100, RangeKind::Partial, 0, 99},
      {"bytes=10-19", 100, RangeKind::Partial, 10, 19},
      {"bytes=90-500", 100, RangeKind::Partial, 90, 99},
      {"bytes=-30", 100, RangeKind::Partial, 70, 99},
      {"bytes=-500", 100, RangeKind::Partial, 0, 99},
      {"bytes=100-", 100, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=5-2", 100, RangeKind::Whole, 0, 0},
      {"bytes=0-1,5-6", 100, RangeKind::Whole, 0, 0},
      {"items=0-1", 100, RangeKind::Whole, 0, 0},
      {"bytes=a-b", 100, RangeKind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto r = parse_range_header(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == RangeKind::Partial) {
      EXPECT_EQ(r.range.first, c.first);
      EXPECT_EQ(r.range.last, c.last);
    }
  }
}

}  // namespace
}  // namespace halvexa
