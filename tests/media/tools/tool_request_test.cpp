/*
 * Exercises the path a tool request takes from JSON text to a checked pair of input and output
 * paths. The first tests decode JSON and pin which shapes and number ranges are accepted. The next
 * ones check the extension helpers that output naming and type checks are tested against. The
 * fixture tests then run validation against real files in a temporary folder, since its answers
 * depend on what exists on disk: it trims paths, refuses bad ones in a fixed order, picks a free
 * output name when none is given, and creates the output folder.
 */
#include "media/tools/tool_request.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Syntax errors and conversion errors come back through the same Result, so a caller sees a
// refusal without learning which stage produced it.
Result<ToolRequest> read_request(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::move(v).error();
  return json::from_value<ToolRequest>(*v);
}

TEST(ToolRequestJson, ReadsObjectAndArrayForms) {
  // The three integers sit on the edges of their ranges: fps at the unsigned 32-bit maximum, width
  // and height at the signed 32-bit minimum and maximum. The null duration reads as absent, and
  // the unknown keys x and y must not cause a refusal.
  auto full = read_request(
      R"({"tool":"trim","inputPath":"/a.mp4","outputPath":"/b.mp4","format":"mkv",)"
      R"("options":{"start":1,"end":2.5,"duration":null,"fastCopy":true,"targetSizeMb":10,)"
      R"("quality":"high","fps":4294967295,"width":-2147483648,"height":2147483647,"x":1},"y":2})");
  ASSERT_TRUE(full) << full.error().detail;
  EXPECT_EQ(full->tool, "trim");
  EXPECT_EQ(full->options.start, 1.0);
  EXPECT_EQ(full->options.end, 2.5);
  EXPECT_FALSE(full->options.duration);
  EXPECT_TRUE(full->options.fastCopy);
  EXPECT_EQ(full->options.fps, 4294967295u);
  EXPECT_EQ(full->options.width, INT32_MIN);
  EXPECT_EQ(full->options.height, INT32_MAX);

  // The array form is positional: tool, input, output, format, options. Trailing elements may be
  // left out and keep their defaults.
  auto short_array = read_request(R"(["gif","/a.mp4"])");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->outputPath, "");
  EXPECT_EQ(short_array->options, ToolOptions{});

  // Options may be positional as well, so [2,null,3] sets start to 2, leaves end unset and sets
  // duration to 3.
  auto options_array = read_request(R"(["gif","/a.mp4","","",[2,null,3]])");
  ASSERT_TRUE(options_array) << options_array.error().detail;
  EXPECT_EQ(options_array->options.start, 2.0);
  EXPECT_FALSE(options_array->options.end);
  EXPECT_EQ(options_array->options.duration, 3.0);
}

TEST(ToolRequestJson, RefusesMalformedRequests) {
  // Null is refused for outputPath and fastCopy, although duration accepts it above. The fps
  // 4294967296 and width 2147483648 are each one past the accepted maximum. Arrays fail when a
  // required element is missing and also when they run too long, unlike objects, where extra keys
  // are ignored.
  const char* bad[] = {
      R"({"inputPath":"/a.mp4"})",
      R"({"tool":"trim"})",
      R"({"tool":"trim","inputPath":"/a.mp4","outputPath":null})",
      R"({"tool":"trim","inputPath":"/a.mp4","options":{"fastCopy":null}})",
      R"({"tool":"gif","inputPath":"/a.mp4","options":{"fps":2.5}})",
      R"({"tool":"gif","inputPath":"/a.mp4","options":{"fps":-1}})",
      R"({"tool":"gif","inputPath":"/a.mp4","options":{"fps":4294967296}})",
      R"({"tool":"gif","inputPath":"/a.mp4","options":{"width":2147483648}})",
      R"({"tool":"gif","inputPath":"/a.mp4","options":{"start":"1"}})",
      R"(["gif"])",
      R"(["gif","/a.mp4","","",{},1])",
      R"({"tool":"gif","inputPath":"/a.mp4","options":[1,2,3,false,null,null,null,null,null,null]})",
  };
  for (const char* text : bad) EXPECT_FALSE(read_request(text)) << text;
}

TEST(ToolRequestNames, LowercaseExtension) {
  // Only a dot inside the last path component counts, and not one that starts the name: ".hidden"
  // has no extension, while ".hidden.Mkv" gives "mkv". A byte that is not valid UTF-8 yields an
  // empty result, and the non-ASCII letter keeps its case.
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/a/movie.MP4", "mp4"},
      {"/a/x.tar.GZ", "gz"},
      {"/a/.hidden", ""},
      {"/a/name", ""},
      {"/a/..", ""},
      {"/a/.", ""},
      {"/a/b.", ""},
      {"/a.b/name", ""},
      {"/a/x.\xff", ""},
      {"/a/x.Ä", "Ä"},
      {"/a/.hidden.Mkv", "mkv"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
}

TEST(ToolRequestNames, AllowedExtensions) {
  // The front entry matters because it is the fallback extension for automatic names. It depends
  // on tool and input together: trimming an mp3 stays mp3, but trimming an aac leads to mp4.
  EXPECT_EQ(allowed_tool_extensions("trim", "/x/clip.MP3").front(), "mp3");
  EXPECT_EQ(allowed_tool_extensions("trim", "/x/voice.aac").front(), "mp4");
  EXPECT_EQ(allowed_tool_extensions("gif", "/x/a.mp4").size(), 1u);
  EXPECT_EQ(allowed_tool_extensions("nonsense", "/x/a.mp3").front(), "mp4");
}

// Gives each test its own folder of one-byte files. Their content is not media, so these tests
// rely on names and file types alone. The directory folder.mp4 has a valid extension, which lets a
// test show that the extension is not enough.
class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"movie.mp4", "song.mp3", "song.flac", "clip.mp3", "voice.aac",
                             ".hidden", "noext", "Upper.MOV"})
      touch(dir / name);
    stdfs::create_directory(dir / "folder.mp4");
  }
  // The temporary stream is closed at the end of the statement, so the byte is on disk before the
  // next step looks at the file.
  static void touch(const stdfs::path& p) { std::ofstream(p) << "x"; }
  std::string in(const std::string& name) { return (dir / name).string(); }

  Result<ToolFiles> validate(std::string tool, std::string input, std::string output = "",
                             std::string format = "") {
    ToolRequest r;
    r.tool = std::move(tool);
    r.inputPath = std::move(input);
    r.outputPath = std::move(output);
    r.format = std::move(format);
    return validate_tool_request(r);
  }

  TempDir dir;
};

TEST_F(ValidateTest, ChoosesTheOutputName) {
  // A requested format is trimmed, stripped of leading dots and lowercased, then used only if the
  // tool allows it for this input. So "..webm" gives webm, while avi for convertVideo falls back
  // to mp4. With no format the input's own extension is kept if allowed: extractAudio keeps flac,
  // convertAudio turns it into mp3.
  struct Case {
    const char* tool;
    const char* input;
    const char* format;
    const char* output;
  } cases[] = {
      {"trim", "movie.mp4", "", "movie-trimmed.mp4"},
      {"resize", "movie.mp4", ".MP4", "movie-resized.mp4"},
      {"resize", "movie.mp4", "..webm", "movie-resized.webm"},
      {"convertVideo", "movie.mp4", "avi", "movie-converted.mp4"},
      {"convertVideo", "movie.mp4", " mkv ", "movie-converted.mkv"},
      {"convertAudio", "song.mp3", "", "song-converted.mp3"},
      {"convertAudio", "song.flac", "", "song-converted.mp3"},
      {"extractAudio", "song.flac", "", "song-audio.flac"},
      {"extractAudio", "movie.mp4", "wav", "movie-audio.wav"},
      {"trim", "clip.mp3", "", "clip-trimmed.mp3"},
      {"trim", "clip.mp3", "mp4", "clip-trimmed.mp3"},
      {"trim", "voice.aac", "", "voice-trimmed.mp4"},
      {"gif", "movie.mp4", "mp4", "movie-gif.gif"},
      {"compress", "Upper.MOV", "", "Upper-compressed.mov"},
      {"removeAudio", "noext", "", "noext-muted.mp4"},
      {"compress", ".hidden", "", ".hidden-compressed.mp4"},
  };
  for (const auto& c : cases) {
    // The padding includes U+3000, the ideographic space, so trimming has to cover more than ASCII
    // blanks. An output made only of spaces counts as not given.
    auto files = validate(c.tool, "  " + in(c.input) + "\u3000\n", "   ", c.format);
    ASSERT_TRUE(files) << c.tool << " " << c.input << ": " << files.error().detail;
    EXPECT_EQ(files->input, dir / c.input);
    EXPECT_EQ(files->output, dir / c.output) << c.tool << " " << c.input;
    EXPECT_TRUE(files->output_chosen);
  }
}

TEST_F(ValidateTest, AutomaticNameSkipsTakenCandidates) {
  // With the plain name and "-2" both taken, the next candidate is "-3"; numbering starts at 2.
  touch(dir / "movie-compressed.mp4");
  touch(dir / "movie-compressed-2.mp4");
  EXPECT_EQ(validate("compress", in("movie.mp4"))->output, dir / "movie-compressed-3.mp4");

  stdfs::create_directory(dir / "movie-trimmed.mp4");
  EXPECT_EQ(validate("trim", in("movie.mp4"))->output, dir / "movie-trimmed-2.mp4");

  // A dangling link still holds the name.
  stdfs::create_symlink(dir / "nowhere", dir / "movie-resized.mp4");
  // An existence test that follows links would report this name as free, so the link itself has to
  // be examined.
  EXPECT_EQ(validate("resize", in("movie.mp4"))->output, dir / "movie-resized-2.mp4");

  // Outputs promised to running jobs are skipped too.
  ToolRequest r;
  r.tool = "removeAudio";
  r.inputPath = in("movie.mp4");
  // Neither muted file exists on disk, so only this callback can push the choice on to "-3".
  auto files = validate_tool_request(r, [&](const stdfs::path& p) {
    return p == dir / "movie-muted.mp4" || p == dir / "movie-muted-2.mp4";
  });
  EXPECT_EQ(files->output, dir / "movie-muted-3.mp4");
}

TEST_F(ValidateTest, RefusalsInOrder) {
  // The first row is wrong in both tool and input, yet reports the tool, which fixes the order of
  // those checks. Tool names are case-sensitive. The last rows spell the input path differently,
  // through ".." or "//", and must still be recognised as the same file.
  struct Case {
    std::string tool, input, output;
    const char* error;
  } cases[] = {
      {"Trim", "relative.mp4", "", "Unknown tool"},
      {"info", in("movie.mp4"), "", "Unknown tool"},
      {"trim", "movie.mp4", "", "Choose an existing input file."},
      {"trim", in("missing.mp4"), "", "Choose an existing input file."},
      {"trim", in("folder.mp4"), "", "Choose an existing input file."},
      {"trim", "", "", "Choose an existing input file."},
      {"trim", in("movie.mp4"), "out.mp4", "The output path must be a full path."},
      {"trim", in("movie.mp4"), in("out"), "This output file type is not supported by this tool."},
      {"trim", in("clip.mp3"), in("out.mp4"),
       "This output file type is not supported by this tool."},
      {"gif", in("movie.mp4"), in("out.webm"),
       "This output file type is not supported by this tool."},
      {"trim", in("movie.mp4"), in("movie.mp4"),
       "The output file must be different from the input file."},
      {"trim", in("movie.mp4"), in("folder.mp4/../movie.mp4"),
       "The output file must be different from the input file."},
      {"trim", in("movie.mp4"), in(".//movie.mp4"),
       "The output file must be different from the input file."},
  };
  for (const auto& c : cases) {
    auto files = validate(c.tool, c.input, c.output);
    ASSERT_FALSE(files) << c.tool << " " << c.input << " " << c.output;
    EXPECT_EQ(files.error(), AppError::message(c.error)) << c.tool << " " << c.output;
  }
}

TEST_F(ValidateTest, PathsTheSystemWouldReadOtherwiseAreRefusedFirst) {
  // stat() and rename() stop at a NUL, the extension check reads on: the
  // output below would have been report.docx.
  touch(dir / "report.docx");
  // Built by count because a "\0" literal would be appended as an empty C string and the NUL would
  // be lost.
  const std::string nul(1, '\0');
  ::mkfifo((dir / "pipe.mp4").c_str(), 0600);
  stdfs::create_directory(dir / "taken.mp4");
  ::mkfifo((dir / "pipe-out.mp4").c_str(), 0600);
  // The rows with an unknown tool still report the path, so the NUL check runs before the tool
  // check. The others show that an input must be a regular file, not a pipe or device, and that an
  // existing directory or pipe cannot serve as output.
  struct Case {
    std::string tool, input, output;
    std::string_view error;
  } cases[] = {
      {"extractAudio", in("movie.mp4"), in("report.docx") + nul + ".mp3",
       "The output path must be a full path."},
      {"Unknown", in("movie.mp4") + nul + "x", "", "Choose an existing input file."},
      {"Unknown", in("movie.mp4"), in("a") + nul + ".mp4", "The output path must be a full path."},
      {"trim", in("pipe.mp4"), "", "Choose an existing input file."},
      {"trim", "/dev/zero", in("out.mp4"), "Choose an existing input file."},
      {"convertVideo", in("movie.mp4"), in("taken.mp4"), kOutputNotAFileText},
      {"convertVideo", in("movie.mp4"), in("pipe-out.mp4"), kOutputNotAFileText},
  };
  for (const auto& c : cases) {
    auto files = validate(c.tool, c.input, c.output);
    ASSERT_FALSE(files) << c.input << " " << c.output;
    EXPECT_EQ(files.error().detail, c.error) << c.input << " " << c.output;
  }
  EXPECT_EQ(stdfs::file_size(dir / "report.docx"), 1u);
}

TEST_F(ValidateTest, SameFileUnderAnotherNameIsRefused) {
  // If the link could not be made, hard.mp4 would be just an unused output name and the refusal
  // below would not be tested.
  ASSERT_EQ(::link((dir / "movie.mp4").c_str(), (dir / "hard.mp4").c_str()), 0);
  stdfs::create_symlink(dir / "movie.mp4", dir / "soft.mkv");
  for (const char* other : {"hard.mp4", "soft.mkv"}) {
    // convertVideo allows both mp4 and mkv, so the extension check passes and the refusal has to
    // come from file identity, which comparing path text would miss.
    auto files = validate("convertVideo", in("movie.mp4"), in(other));
    ASSERT_FALSE(files) << other;
    EXPECT_EQ(files.error().detail, "The output file must be different from the input file.");
  }
  EXPECT_TRUE(same_file(dir / "movie.mp4", dir / "folder.mp4" / ".." / "hard.mp4"));
  EXPECT_FALSE(same_file(dir / "movie.mp4", dir / "song.mp3"));
  // Neither path exists here, so there is no file identity to compare and the match must come from
  // the normalised paths.
  EXPECT_TRUE(same_file(dir / "a" / "new.mp4", dir / "a" / "." / "new.mp4"));
}

TEST_F(ValidateTest, GivenOutputKeptAsWritten) {
  // Letter case is ignored when checking the extension but preserved in the result; only the
  // surrounding blanks are removed.
  auto upper = validate("convertVideo", in("movie.mp4"), "  " + in("OUT.MKV") + " ");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->output, dir / "OUT.MKV");
  EXPECT_FALSE(upper->output_chosen);

  // An existing output is accepted; the job replaces it.
  touch(dir / "exists.mp4");
  EXPECT_TRUE(validate("trim", in("movie.mp4"), in("exists.mp4")));
}

TEST_F(ValidateTest, CreatesTheOutputFolder) {
  // Validation has a side effect: missing parent folders, here two levels, already exist when it
  // returns successfully.
  auto files = validate("trim", in("movie.mp4"), in("new/deeper/out.mp4"));
  ASSERT_TRUE(files);
  EXPECT_TRUE(stdfs::is_directory(dir / "new" / "deeper"));

  touch(dir / "plainfile");
  // A regular file stands where a folder is needed, so creation fails and the error is of kind Io
  // rather than a plain refusal message.
  auto blocked = validate("trim", in("movie.mp4"), in("plainfile/sub/out.mp4"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  // Calling rfind with position 0 can match only at the start, which makes this a prefix test that
  // leaves the system's own wording open.
  EXPECT_EQ(app_error_message(blocked.error()).rfind("File system error: ", 0), 0u);
}

}  // namespace
}  // namespace halvexa
