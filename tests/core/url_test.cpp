#include "core/url.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/json.hpp"

extern char** environ;

namespace halvexa::url {
namespace {

// Runs a program with an argument vector and returns its standard output, or
// nothing when it could not be started or did not exit with 0.
std::optional<std::string> run_capture(std::vector<std::string> argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) out.append(buf, size_t(n));
  }
  close(fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string str(const json::Value& v, std::string_view key) {
  const std::string* s = v.get_string(key);
  return s ? *s : std::string("<missing>");
}

std::vector<QueryPair> pairs_of(const json::Value& v) {
  std::vector<QueryPair> out;
  for (const json::Value& pair : v.as_array())
    out.emplace_back(pair.as_array()[0].as_string(), pair.as_array()[1].as_string());
  return out;
}

// The parser must read every corpus line exactly as the JavaScript runtime's
// built-in URL does; the corpus gathers the inputs where parsers disagree.
TEST(UrlDifferential, MatchesNodeUrlAndSearchParams) {
  const std::string dir = HALVEXA_FIXTURES_DIR "/url/";
  auto out = run_capture({"node", dir + "node_parse.js", dir + "corpus.json"});
  ASSERT_TRUE(out.has_value()) << "node could not run the reference script";
  auto doc = json::parse(*out);
  ASSERT_TRUE(doc.ok()) << doc.error().detail;

  const json::Value& urls = *doc->find("urls");
  ASSERT_GT(urls.as_array().size(), 100u);
  for (const json::Value& expected : urls.as_array()) {
    const std::string input = str(expected, "input");
    SCOPED_TRACE("input: " + input);
    auto url = parse(input);
    if (!expected.find("ok")->as_bool()) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), str(expected, "href"));
    EXPECT_EQ(url->scheme + ":", str(expected, "protocol"));
    EXPECT_EQ(url->username, str(expected, "username"));
    EXPECT_EQ(url->password, str(expected, "password"));
    EXPECT_EQ(url->hostname(), str(expected, "hostname"));
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", str(expected, "port"));
    EXPECT_EQ(url->pathname(), str(expected, "pathname"));
    EXPECT_EQ(url->search(), str(expected, "search"));
    EXPECT_EQ(url->hash(), str(expected, "hash"));
    EXPECT_EQ(parse_form_urlencoded(url->query.value_or("")), pairs_of(*expected.find("params")));
  }

  for (const json::Value& expected : doc->find("forms")->as_array()) {
    SCOPED_TRACE("form: " + str(expected, "input"));
    EXPECT_EQ(parse_form_urlencoded(str(expected, "input")), pairs_of(*expected.find("pairs")));
  }
  for (const json::Value& expected : doc->find("encoded")->as_array()) {
    SCOPED_TRACE("encode: " + str(expected, "input"));
    EXPECT_EQ(form_urlencode(str(expected, "input")), str(expected, "text"));
  }
}

// Node 20 drops the empty last segment that ".." leaves behind after a host
// or at the root of a non-special URL; the standard keeps it.
TEST(UrlPaths, DoubleDotAtTheRootKeepsAnEmptySegment) {
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"foo://h/..", "foo://h/"},     {"foo://h/%2e%2e?q", "foo://h/?q"},
      {"foo:/..", "foo:/"},           {"foo:///..", "foo:///"},
      {"https://h/..", "https://h/"}, {"file:///foo/.bar/../baz.js", "file:///foo/baz.js"},
  };
  for (const Case& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href);
  }
}

// Changes to the URL standard that Node 20 has not taken up yet, so they stay
// out of the differential corpus: "^" joined the path percent-encode set, and
// an opaque path keeps no raw space in front of its query or fragment.
TEST(UrlStandard, ChangesNodeHasNotTakenUp) {
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"https://example.com/a^b", "https://example.com/a%5Eb"},
      {"https://example.com/a b/c\"d<e>f`g{h}i^j|k",
       "https://example.com/a%20b/c%22d%3Ce%3Ef%60g%7Bh%7Di%5Ej|k"},
      {"foo://h/a^b", "foo://h/a%5Eb"},
      {"https://h/?a^b#c^d", "https://h/?a^b#c^d"},
      {"https://u^s:p^w@h/", "https://u%5Es:p%5Ew@h/"},
      {"foo:bar ?x", "foo:bar%20?x"},
      {"foo:a  #f", "foo:a %20#f"},
      {"foo:a b", "foo:a b"},
  };
  for (const Case& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  EXPECT_EQ(percent_encode("a^b", EncodeSet::Path), "a%5Eb");
  EXPECT_EQ(percent_encode("a^b", EncodeSet::Component), "a%5Eb");
}

// The capital sharp s maps to "\u00DF", kept by nontransitional processing,
// not to "ss" (another domain). Node 20 still gives "ss", so these stay out of
// the differential corpus.
TEST(UrlHosts, CapitalSharpSKeepsItsDomain) {
  for (const char* input : {"https://FA\xE1\xBA\x9E.de/", "https://fa\xE1\xBA\x9E.de/"}) {
    auto url = parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), "https://xn--fa-hia.de/") << input;
  }
}

// Where libidn2's IDNA2008 rules are stricter than a browser's, the host is
// refused rather than guessed.
TEST(UrlHosts, NamesThatIdna2008RefusesDoNotParse) {
  for (const char* input :
       {"https://\xE2\x98\x83.com/", "https://xn--n3h.com/", "https://\xC3\xBC-.com/"})
    EXPECT_FALSE(parse(input).has_value()) << input;
}

TEST(UrlFlags, BackslashBeforePathIsRecorded) {
  struct Case {
    const char* input;
    bool flagged;
  } cases[] = {
      {"https://vimeo.com\\@udemy.com/x", true},
      {"https:\\\\vimeo.com/x", true},
      {"https:/\\vimeo.com/x", true},
      {"https://vimeo.com\\x", true},
      {"https://vimeo.com/a\\b", false},
      {"https://vimeo.com/x?a\\b", false},
      {"foo:/a\\b", false},
  };
  for (const Case& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->backslash_before_path, c.flagged) << c.input;
  }
}

TEST(UrlEncoding, PercentDecodeKeepsBrokenEscapes) {
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(serialize_form_urlencoded({{"v", "a&list=PL"}, {"k y", ""}}), "v=a%26list%3DPL&k+y=");
  EXPECT_EQ(percent_encode("a b\xFF", EncodeSet::Path), "a%20b%EF%BF%BD");
}

}  // namespace
}  // namespace halvexa::url
