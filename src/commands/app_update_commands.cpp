// app_check_update and app_install_update.

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/deep_links.hpp"
#include "app/minisign.hpp"
#include "commands/app_update.hpp"
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "config/app_config.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "downloader/queue/queue.hpp"
#include "records/answers.hpp"
#include "records/events.hpp"
#include "shared/log.hpp"

namespace halvexa::commands {

namespace fsys = std::filesystem;

namespace {

// Gives the place that a refusal text sends the user to. An empty setting falls back to the host
// of the update endpoint, cut out by address_host.
std::string download_site(const Services& services) {
  return services.download_site.empty() ? address_host(services.update_endpoint)
                                        : services.download_site;
}

// Keeps two texts for one refusal: update_refusal_text builds the user's sentence around the
// reason, while the log text goes to append_log.
UpdateRefusal refused(UpdateRefusalCause cause, std::string reason, std::string log) {
  return {cause, std::move(reason), std::move(log)};
}
UpdateRefusal refused(UpdateRefusalCause cause, std::string reason) {
  // Copied before the move below empties reason, so that the user and the log get the same words.
  std::string log = reason;
  return {cause, std::move(reason), std::move(log)};
}

// The manifest's offer, when its version is newer than the running one.
struct Check {
  // run_check sets at most one of the two fields. With both empty the check went through and found
  // nothing to install: app_check_update then reports no update, and app_install_update answers
  // with kAlreadyLatestText.
  std::optional<UpdateManifest> offer;
  std::optional<std::string> failure;  // the updater's own text, for the log
};

// Fetches the manifest, reads it and compares versions. The result rests on the manifest alone;
// check_signed_release later holds its version against the signed comment.
Check run_check(const Services& services, std::stop_token stop) {
  http::ClientOptions options = service_client_options(services);
  options.max_body_bytes = kMaxManifestSize;
  http::Client client(options);
  auto answer = client.get(services.update_endpoint, stop);
  if (!answer) return {std::nullopt, answer.failure().text};
  // Nothing but 200 will do for the manifest, while the package download in install takes any
  // status from 200 to 299.
  if (answer.response().status != 200)
    return {std::nullopt,
            "the update manifest answered HTTP " + std::to_string(answer.response().status)};
  auto value = json::parse(answer.response().body);
  if (!value) return {std::nullopt, "the update manifest is not JSON: " + value.error().detail};
  auto manifest = read_update_manifest(*value);
  if (!manifest) return {std::nullopt, manifest.error().detail};
  auto offered = parse_version(manifest->version);
  auto running = parse_version(config::kVersion);
  // An unreadable offered version is a failure, while an unreadable running version, tested below,
  // ends as no offer.
  if (!offered) return {std::nullopt, "the update manifest's version is not a version"};
  // An equal or older version is no offer, so a replayed old manifest
  // cannot take the program back.
  if (!running || !is_newer_version(*offered, *running)) return {};
  // A release without a package for this platform is nothing this program
  // could install.
  if (!manifest->url || !manifest->signature) return {};
  return {std::move(*manifest), std::nullopt};
}

// Nothing when the check can run; else the answer (the updater cannot be
// built without a usable key and an https endpoint).
std::optional<Answer> updater_refusal(const Services& services,
                                      std::optional<minisign::PublicKey>& key) {
  if (!updater_configured(services.update_pubkey))
    return Answer::failure(std::string(kUpdatesNotSetUpText));
  auto parsed = minisign::parse_public_key(services.update_pubkey);
  if (!parsed || !http::is_https_address(services.update_endpoint))
    return Answer::failure(std::string(kUpdateCheckFailedText));
  // Filled on the one path that returns nothing, so a caller that got no answer may dereference
  // key, as app_install_update does.
  key = *parsed;
  return std::nullopt;
}

Answer app_check_update(const Call& call) {
  const Services& services = call.context.services;
  std::optional<minisign::PublicKey> key;
  // The parsed key goes unused here. The call makes a check stop for the same key and endpoint
  // problems that would stop an install.
  if (auto refused = updater_refusal(services, key)) return *refused;
  Check check = run_check(services, call.stop);
  if (check.failure) {
    // The detail goes to the log, and the page gets a fixed text.
    append_log(call.context, "warn", "update check failed: " + *check.failure);
    return Answer::failure(std::string(kUpdateCheckFailedText));
  }
  AppUpdateInfo info;
  info.current = std::string(config::kVersion);
  // Without an offer, current is the one field filled here and the others keep their defaults.
  if (check.offer) {
    info.available = true;
    info.version = check.offer->version;
    info.notes = check.offer->notes;
    info.date = check.offer->date;
  }
  return Answer::of(info);
}

std::optional<fsys::path> running_program() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // readlink adds no terminating NUL, so the length has to come from n.
  return fsys::path(std::string(buf, static_cast<size_t>(n)));
}

// The running program's arguments.
std::vector<std::string> running_arguments() {
  // Linux ends each argument with a NUL, so a program started as "app -x" reads as app, NUL, -x,
  // NUL and gives two entries. Empty arguments survive as empty strings. A file that cannot be
  // opened gives an empty list, which exec_updated_program handles.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string part;
  for (char c : all) {
    if (c == '\0') {
      out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return out;
}

// exec_updated_program comes back only when execv has failed, since success replaces the process
// image. _exit then ends the process without running destructors or atexit handlers.
[[noreturn]] void exec_program(const fsys::path& program) {
  exec_updated_program(program, running_arguments());
  // The new program is in place; only its start failed.
  ::_exit(1);
}

// Whether a file can be made in the folder, tried for real: permission
// bits alone do not tell (a read-only mount, a root user).
bool folder_takes_files(const fsys::path& folder) {
  // mkstemp needs the six X's at the end and overwrites them in place, so afterwards probe holds
  // the real name that unlink has to remove.
  std::string probe = (folder / ".halvexa-update-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Why a package download failed, as the user can read it.
std::string download_failure_reason(const http::Failure& failure) {
  // Transfer has no wording of its own and leaves the switch for the client's own text. With no
  // default case, a compiler can point out a kind that is added later.
  switch (failure.kind) {
    case http::FailureKind::Timeout:
      return "the download timed out";
    case http::FailureKind::TooLarge:
      return "the package is larger than an update can be";
    case http::FailureKind::Stopped:
      return "the download was stopped";
    case http::FailureKind::BadAddress:
      return "the update server named an address that cannot be used";
    case http::FailureKind::Transfer:
      break;
  }
  return failure.text;
}

// The downloads a restart would cancel: every job that has not ended.
std::size_t unfinished_downloads(const AppContext& context) {
  // Without a queue there is nothing a restart could cancel.
  if (!context.queue) return 0;
  std::size_t n = 0;
  // Waiting and paused jobs count as well as running ones: one Paused, one Merging and one
  // Completed job give 2.
  for (const auto& job : context.queue->queue_view()) {
    switch (job->status) {
      case DownloadStatus::Queued:
      case DownloadStatus::Preparing:
      case DownloadStatus::Downloading:
      case DownloadStatus::Merging:
      case DownloadStatus::Paused:
        ++n;
        break;
      case DownloadStatus::Completed:
      case DownloadStatus::Failed:
      case DownloadStatus::Cancelled:
      case DownloadStatus::Skipped:
        break;
    }
  }
  return n;
}

// How an install ended when it did not replace the program.
struct NotInstalled {
  // When set, it decides the answer and unfinished is not read. An install that succeeded returns
  // no NotInstalled at all.
  std::optional<UpdateRefusal> refusal;
  std::size_t unfinished = 0;  // else the downloads that kept it from going on
};

// Downloads and verifies the offer and replaces the program file with it.
// `unfinished` counts the downloads the restart would cancel: unless that
// is agreed to, any of them stops the install before anything is fetched,
// and again before the file is replaced, since one may have started
// meanwhile.
std::optional<NotInstalled> install(const Call& call, const minisign::PublicKey& key,
                                    const UpdateManifest& offer, const fsys::path& program,
                                    const std::function<std::size_t()>& unfinished) {
  using Cause = UpdateRefusalCause;
  const Services& services = call.context.services;
  auto no = [](UpdateRefusal r) { return NotInstalled{std::move(r), 0}; };
  // run_check already drops such an offer. The test here keeps the dereferences of url and
  // signature below valid whoever calls.
  if (!offer.url || !offer.signature)
    return no(refused(Cause::Platform, "the update server has no package for this system",
                      "the update manifest has no package for " + std::string(kUpdatePlatform)));
  // An installed copy belongs to the system: this program never asks for
  // more rights to replace it.
  fsys::path folder = program.parent_path();
  // Tried before the download, so that a folder that takes no files does not cost a whole transfer
  // first.
  if (!folder_takes_files(folder))
    return no(refused(Cause::ProgramFolder,
                      "Halvexa's folder " + fs::path_text(folder) + " cannot be written",
                      "the program's folder " + fs::path_text(folder) + " is not writable"));
  // Nobody is asked to give up downloads for an update that cannot go in.
  if (std::size_t n = unfinished()) return NotInstalled{std::nullopt, n};

  http::ClientOptions options = service_client_options(services);
  // The package gets its own time and size limits. Its body is held in memory as a whole until it
  // is written, so the size limit also bounds that memory.
  options.total_timeout = std::chrono::minutes(30);
  options.max_body_bytes = kMaxUpdatePackageSize;
  http::Client client(options);
  uint64_t downloaded = 0;
  // The callback gets the size of each chunk, not a position, so the sizes are summed here: chunks
  // of 1000 and 500 bytes report 1000, then 1500. The total may be absent and is passed on as it
  // came. downloaded is captured by reference and must outlive the get call.
  http::ChunkFn on_chunk = [&](std::size_t chunk, std::optional<uint64_t> total) {
    downloaded += chunk;
    emit_event(call.context.host, kEventAppUpdateProgress,
               json::to_json(UpdateProgress{downloaded, total}));
  };
  auto answer = client.get(*offer.url, on_chunk, call.stop);
  if (!answer)
    return no(
        refused(Cause::Download, download_failure_reason(answer.failure()), answer.failure().text));
  if (answer.response().status < 200 || answer.response().status > 299) {
    std::string status = std::to_string(answer.response().status);
    return no(refused(Cause::Download, "the update server answered HTTP " + status,
                      "the package download answered HTTP " + status));
  }
  // A reference into answer, which has to stay alive until the write below is done.
  const std::string& package = answer.response().body;
  // Verified before a single byte is written: the package, and what its
  // signed comment says it is. The manifest itself is not signed, so its
  // version and platform count only when the signature names them too.
  if (auto st = minisign::verify(key, *offer.signature, package); !st)
    return no(refused(Cause::Signature, "its package does not carry a valid signature",
                      st.error().detail));
  if (auto refusal = check_signed_release(*offer.signature, offer.version, config::kVersion))
    return no(std::move(*refusal));
  // A signature over zero bytes can be valid, so verification does not rule this out, and writing
  // it would leave an empty program file.
  if (package.empty())
    return no(refused(Cause::Package, "its package is empty", "the package is empty"));
  if (std::size_t n = unfinished()) return NotInstalled{std::nullopt, n};
  // Up to this line each failure leaves the program file as it was. The mode must include the
  // execute bits, or the execv of the restart would fail.
  if (auto st = fs::atomic_write_file(program, package, 0755); !st)
    return no(refused(Cause::Write, app_error_message(st.error())));
  std::error_code ec;
  // Sets the mode outright, whatever the write made of it. An error is ignored because the file is
  // already replaced, and a Write refusal would tell the user that the version is unchanged.
  fsys::permissions(program, fsys::perms(0755), fsys::perm_options::replace, ec);
  return std::nullopt;
}

// Runs the whole update: it tests the key and endpoint, fetches the manifest afresh instead of
// relying on an earlier app_check_update, replaces the file and restarts. A step that fails
// answers at once, so the restart is reached only after install has returned nothing.
Answer app_install_update(const Call& call) {
  // Set once the user has agreed that the restart cancels the downloads
  // that have not ended.
  auto cancel_downloads = call.args.optional<bool>("cancelDownloads");
  // An argument that cannot be read ends the command, while an absent one counts as not agreed.
  if (!cancel_downloads) return Answer::from_error(cancel_downloads.error());
  const bool may_cancel = cancel_downloads->value_or(false);
  const Services& services = call.context.services;
  std::optional<minisign::PublicKey> key;
  if (auto refused = updater_refusal(services, key)) return *refused;
  Check check = run_check(services, call.stop);
  if (check.failure) return Answer::failure(std::string(kUpdateCheckFailedText));
  if (!check.offer) return Answer::failure(std::string(kAlreadyLatestText));

  // Counts anew at each call, so install also sees downloads that started during the transfer.
  // Once the user has agreed it gives 0, and neither of install's two checks stops the update.
  auto unfinished = [&]() -> std::size_t {
    return may_cancel ? 0 : unfinished_downloads(call.context);
  };
  // A configured path wins over the one read from the system. It is settled before the file is
  // replaced, because the restart uses the same path afterwards.
  auto program = services.program_path ? services.program_path : running_program();
  std::optional<NotInstalled> failed =
      program ? install(call, *key, *check.offer, *program, unfinished)
              : NotInstalled{refused(UpdateRefusalCause::ProgramFolder,
                                     "the running program's file cannot be found"),
                             0};
  // A refusal is looked at first, since its count is 0 and would make no sense in the text about
  // unfinished downloads.
  if (failed && failed->refusal) {
    append_log(call.context, "error", "update install failed: " + failed->refusal->log);
    return Answer::failure(update_refusal_text(*failed->refusal, download_site(services)));
  }
  if (failed) return Answer::failure(unfinished_downloads_text(failed->unfinished));
  // A restart function that is set takes the place of exec_program, and the command then returns
  // normally.
  if (services.restart) {
    services.restart(*program);
    // The program ends for the new one; the page gets no answer.
    return Answer::null();
  }
  // Does not return, which is why the function can end without an answer here.
  exec_program(*program);
}

// Pads a single digit, so 7 becomes "07". It expects no negative value, which is why
// update_date_text takes the sign off the offset first.
std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

// The count picks verb and pronoun: 1 gives "1 download has" and "cancels it.", 3 gives "3
// downloads have" and "cancels them."
std::string unfinished_downloads_text(std::size_t count) {
  std::string n = std::to_string(count);
  return "The update was not installed: " + n + (count == 1 ? " download has" : " downloads have") +
         " not finished, and installing the update restarts Halvexa, which cancels " +
         (count == 1 ? "it." : "them.");
}

bool updater_configured(std::string_view pubkey) {
  // A key of nothing but whitespace counts as not set.
  if (text::trim(pubkey).empty()) return false;
  return pubkey.find("PLACEHOLDER") == std::string_view::npos;
}

// Splits at the dots, so "1.10.3" gives 1, 10 and 3. One bad part rejects the whole text:
// "1.2-beta" and "v1.2" are not versions.
std::optional<std::vector<uint64_t>> parse_version(std::string_view text) {
  std::vector<uint64_t> parts;
  for (auto part : text::split(text, '.')) {
    auto n = text::parse_u64(part);
    if (part.empty() || !n) return std::nullopt;
    // Checked apart from the number parsing, so that a part passes only when it is digits
    // throughout.
    for (char c : part)
      if (!text::is_ascii_digit(c)) return std::nullopt;
    parts.push_back(*n);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Compares numbers from the left, and the first difference decides, so 1.10 is newer than 1.9.
// Missing parts count as 0: 1.2 and 1.2.0 are equal, and neither is newer.
bool is_newer_version(const std::vector<uint64_t>& offered, const std::vector<uint64_t>& running) {
  std::size_t n = std::max(offered.size(), running.size());
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t a = i < offered.size() ? offered[i] : 0;
    uint64_t b = i < running.size() ? running[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

// Rebuilds the time from its parsed fields. Year 2024, month 3, day 5, 7:08:09, 500000000
// nanoseconds and offset 0 give "2024-03-05 7:08:09.5 +00:00:00". The hour is the one field left
// unpadded.
std::optional<std::string> update_date_text(std::string_view rfc3339) {
  auto f = parse_time_fields(rfc3339);
  if (!f) return std::nullopt;
  std::string year = std::to_string(f->year);
  while (year.size() < 4) year.insert(year.begin(), '0');
  // Padded to nine digits first, since leading zeros carry the value: 5000000 becomes "005000000"
  // and then "005". One digit is kept, so a whole second shows ".0".
  std::string fraction = std::to_string(f->nanos);
  while (fraction.size() < 9) fraction.insert(fraction.begin(), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // The sign is split off before the divisions: -19800 gives '-', then 05, 30 and 00.
  int offset = f->offset_seconds;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return year + "-" + two(f->month) + "-" + two(f->day) + " " + std::to_string(f->hour) + ":" +
         two(f->minute) + ":" + two(f->second) + "." + fraction + " " + sign + two(offset / 3600) +
         ":" + two(offset / 60 % 60) + ":" + two(offset % 60);
}

// Requires an object with a version. Notes, date and package are optional, and whether the version
// can be read as numbers is left to run_check.
Result<UpdateManifest> read_update_manifest(const json::Value& value) {
  if (!value.is_object()) return AppError::message("the update manifest is not an object");
  UpdateManifest m;
  const std::string* version = value.get_string("version");
  if (!version) return AppError::message("the update manifest has no version");
  m.version = text::trim(*version);
  // Takes off one leading 'v', so "v1.4.0" becomes "1.4.0"; parse_version would refuse the letter.
  if (!m.version.empty() && m.version.front() == 'v') m.version.erase(0, 1);
  if (const std::string* notes = value.get_string("notes")) m.notes = *notes;
  // The date may be missing, but one that cannot be read rejects the whole manifest.
  if (const std::string* date = value.get_string("pub_date")) {
    m.date = update_date_text(*date);
    if (!m.date) return AppError::message("the update manifest's date is not a time");
  }
  if (const json::Value* platforms = value.find("platforms")) {
    // A missing entry is no error here: url and signature stay unset, and run_check turns that
    // into no offer.
    if (const json::Value* ours = platforms->find(kUpdatePlatform)) {
      if (const std::string* url = ours->get_string("url")) m.url = *url;
      if (const std::string* sig = ours->get_string("signature")) m.signature = *sig;
    }
  }
  return m;
}

// Takes the signature file either as plain text or wrapped in base64, told apart by its opening
// words. It reads the comment without verifying it, so the result counts only after
// minisign::verify has accepted the same signature, the order install keeps.
std::optional<std::string> signed_trusted_comment(std::string_view signature) {
  std::string_view t = text::trim_ascii(signature);
  std::string file;
  if (t.starts_with("untrusted comment:")) {
    file = std::string(t);
  } else {
    auto decoded = minisign::base64_decode(t);
    if (!decoded) return std::nullopt;
    file = std::move(*decoded);
  }
  // The lines as the verification reads them: "\r" dropped, empty ones skipped.
  std::vector<std::string_view> lines;
  // The views point into file, so the comment is copied into a string before returning.
  for (auto line : text::lines(file)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  constexpr std::string_view prefix = "trusted comment: ";
  // In a minisign signature file the trusted comment is the third line, after the untrusted
  // comment and the signature itself.
  if (lines.size() < 3 || !lines[2].starts_with(prefix)) return std::nullopt;
  return std::string(lines[2].substr(prefix.size()));
}

// Looks for key:value among fields parted by spaces or tabs. In "version:1.2.0 platform:x" the key
// "version" gives "1.2.0". A key with nothing after the colon gives an empty string, not nothing,
// so callers must test for both.
std::optional<std::string> comment_field(std::string_view comment, std::string_view key) {
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < comment.size()) {
    std::size_t end = comment.find_first_of(" \t", i);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(i, end - i);
    // The colon must follow the key directly, so "versions:1" does not match "version". The size
    // test comes first to keep the index in range, and it also passes over the empty fields
    // between doubled separators.
    if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == ':') {
      // A key named twice leaves the comment ambiguous.
      if (found) return std::nullopt;
      found = std::string(field.substr(key.size() + 1));
    }
    i = end + 1;
  }
  return found;
}

// Each reason is a clause without a closing stop, because the text around it adds the punctuation.
// The signature and write cases leave out the site and say that the version is unchanged.
std::string update_refusal_text(const UpdateRefusal& refusal, std::string_view site) {
  const std::string elsewhere = " Download it from " + std::string(site) + " instead.";
  switch (refusal.cause) {
    case UpdateRefusalCause::Signature:
      return "The update was not installed: " + refusal.reason +
             ", so it may have been damaged or altered on the way. Your version is unchanged; "
             "try again later.";
    case UpdateRefusalCause::Version:
    case UpdateRefusalCause::Platform:
    case UpdateRefusalCause::Package:
      return "The update was not installed: " + refusal.reason + "." + elsewhere;
    case UpdateRefusalCause::Download:
      return "The update could not be downloaded: " + refusal.reason +
             ". Check your connection and try again, or download it from " + std::string(site) +
             " instead.";
    case UpdateRefusalCause::ProgramFolder:
      return "The update could not be installed: " + refusal.reason + "." + elsewhere;
    case UpdateRefusalCause::Write:
      return "The update could not be installed: " + refusal.reason +
             ". Your version is unchanged.";
  }
  // Reached only by a cause outside the listed cases.
  return "The update could not be installed." + elsewhere;
}

// Returns nothing when the signed comment names this platform and a version that equals the offer
// and is newer than the running one. The platform is tested first, so a package wrong in both is
// refused for its platform.
std::optional<UpdateRefusal> check_signed_release(std::string_view signature,
                                                  std::string_view offered,
                                                  std::string_view running) {
  using Cause = UpdateRefusalCause;
  auto comment = signed_trusted_comment(signature);
  if (!comment)
    return refused(Cause::Version, "its package does not say which version it is",
                   "the signature has no trusted comment");
  auto platform = comment_field(*comment, "platform");
  if (!platform || platform->empty())
    return refused(Cause::Platform, "its package does not say which system it is for",
                   "the signed package is not for " + std::string(kUpdatePlatform));
  if (*platform != kUpdatePlatform)
    return refused(Cause::Platform,
                   "its package is for " + *platform + ", not for this system (" +
                       std::string(kUpdatePlatform) + ")",
                   "the signed package is not for " + std::string(kUpdatePlatform));
  auto version_text = comment_field(*comment, "version");
  auto signed_version = version_text ? parse_version(*version_text) : std::nullopt;
  // Covers a missing version, one named twice and one that does not parse. No leading 'v' is taken
  // off here, unlike in the manifest.
  if (!signed_version)
    return refused(Cause::Version, "its package does not say which version it is",
                   "the signature names no version");
  auto offered_version = parse_version(offered);
  // Compared part by part without filling in zeros, so a signed 1.2 does not match an offered
  // 1.2.0.
  if (!offered_version || *signed_version != *offered_version)
    return refused(
        Cause::Version,
        "its package is version " + *version_text + ", not the offered " + std::string(offered),
        "the signed version " + *version_text + " is not the offered " + std::string(offered));
  auto running_version = parse_version(running);
  // Tested here as well as in run_check, so the rule against going back holds for the signed
  // version itself.
  if (!running_version || !is_newer_version(*signed_version, *running_version))
    return refused(
        Cause::Version,
        "its package is version " + *version_text + ", not newer than this one (" +
            std::string(running) + ")",
        "the signed version " + *version_text + " is not newer than " + std::string(running));
  return std::nullopt;
}

// Drops deep links, so that a link given to the old process is not handed to the new one. The
// first entry is the program's name and stays whatever it looks like; the others keep their order.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (i == 0 || !is_deep_link_arg(args[i])) out.push_back(args[i]);
  return out;
}

void exec_updated_program(const fsys::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> kept = restart_arguments(args);
  // The list is empty when the running arguments could not be read, and a program expects at least
  // its own name.
  if (kept.empty()) kept.push_back(program.string());
  std::vector<char*> argv;
  // The pointers lead into the strings of kept, which must not change between here and execv. The
  // closing null ends the list for it.
  for (auto& a : kept) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
}

// Cuts everything up to "://", then ends at the first '/', '?' or '#'. A port stays in the result,
// and text without any of these marks comes back whole.
std::string address_host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find_first_of("/?#")));
}

// Both handlers sit in the unnamed namespace, so other source files reach them only through this
// table.
void add_app_update_commands(CommandTable& table) {
  table.add("app_check_update", app_check_update);
  table.add("app_install_update", app_install_update);
}

}  // namespace halvexa::commands
