#include "downloader/download/media_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace halvexa {

namespace {

// Bounds of what is read: an index larger than this, or more boxes, is
// left to ffprobe.
constexpr uint64_t kLargestIndex = 64ull << 20;
constexpr int kMostTopBoxes = 4096;

class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The size of a regular file, or nothing.
  std::optional<uint64_t> size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
      return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }
  bool read_at(uint64_t at, size_t count, std::string& out) const {
    out.resize(count);
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(at + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

uint32_t be32(std::string_view s, size_t at) {
  auto b = [&](size_t i) { return uint32_t{static_cast<unsigned char>(s[at + i])}; };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}
uint64_t be64(std::string_view s, size_t at) {
  return (uint64_t{be32(s, at)} << 32) | be32(s, at + 4);
}
uint16_t be16(std::string_view s, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                               static_cast<unsigned char>(s[at + 1]));
}

struct Box {
  std::string_view type;
  std::string_view body;
};

// A box's header, from the first bytes of the box (16 or all there are)
// and the room left for it: its whole size and its header's. Nothing when
// the box does not fit in that room.
struct Header {
  uint64_t size = 0;
  size_t head = 8;
};
std::optional<Header> header_of(std::string_view start, uint64_t room) {
  if (start.size() < 8 || room < 8) return std::nullopt;
  Header h{be32(start, 0), 8};
  if (h.size == 1) {
    if (start.size() < 16 || room < 16) return std::nullopt;
    h = {be64(start, 8), 16};
  } else if (h.size == 0) {
    h.size = room;  // to the end of what holds it
  }
  if (h.size < h.head || h.size > room) return std::nullopt;
  return h;
}

// The boxes that fill `data` exactly; nothing when one does not fit.
std::optional<std::vector<Box>> boxes_in(std::string_view data) {
  std::vector<Box> out;
  for (size_t at = 0; at < data.size();) {
    auto h = header_of(data.substr(at, 16), data.size() - at);
    if (!h) return std::nullopt;
    out.push_back({data.substr(at + 4, 4), data.substr(at + h->head, h->size - h->head)});
    at += h->size;
  }
  return out;
}

const Box* first(const std::vector<Box>& boxes, std::string_view type) {
  for (const auto& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// The children of the first box of `type` among `boxes`.
std::optional<std::vector<Box>> inside(const std::vector<Box>& boxes, std::string_view type) {
  const Box* b = first(boxes, type);
  if (!b) return std::nullopt;
  return boxes_in(b->body);
}

struct Range {
  uint64_t from = 0;
  uint64_t to = 0;  // one past the last byte
};

struct Track {
  std::string handler;
  uint64_t samples = 0;
  std::optional<PictureSize> picture;
};

// Whether the range lies inside one of the sorted, disjoint media ranges.
bool in_media(const std::vector<Range>& media, uint64_t from, uint64_t length) {
  auto after = std::upper_bound(media.begin(), media.end(), from,
                                [](uint64_t at, const Range& r) { return at < r.from; });
  if (after == media.begin()) return false;
  const Range& r = *(after - 1);
  return from >= r.from && from <= r.to && length <= r.to - from;
}

// A track's handler, sample count and picture size, once each of its
// samples is found inside the media ranges.
std::optional<Track> read_track(std::string_view trak, const std::vector<Range>& media) {
  auto parts = boxes_in(trak);
  if (!parts) return std::nullopt;
  auto mdia = inside(*parts, "mdia");
  if (!mdia) return std::nullopt;
  const Box* hdlr = first(*mdia, "hdlr");
  if (!hdlr || hdlr->body.size() < 12) return std::nullopt;
  Track track;
  track.handler = std::string(hdlr->body.substr(8, 4));
  auto minf = inside(*mdia, "minf");
  if (!minf) return std::nullopt;
  auto stbl = inside(*minf, "stbl");
  if (!stbl) return std::nullopt;

  const Box* stsz = first(*stbl, "stsz");
  const Box* stsc = first(*stbl, "stsc");
  const Box* stco = first(*stbl, "stco");
  const Box* co64 = first(*stbl, "co64");
  if (!stsz || !stsc || (!stco == !co64)) return std::nullopt;

  // Sample sizes: one for all, or one each.
  std::string_view sizes = stsz->body;
  if (sizes.size() < 12) return std::nullopt;
  const uint32_t common_size = be32(sizes, 4);
  const uint64_t count = be32(sizes, 8);
  if (common_size == 0 && (sizes.size() - 12) / 4 < count) return std::nullopt;
  auto size_of = [&](uint64_t sample) -> uint64_t {
    return common_size ? common_size : be32(sizes, 12 + 4 * sample);
  };

  // Chunk offsets.
  const bool wide = co64 != nullptr;
  std::string_view offsets = wide ? co64->body : stco->body;
  if (offsets.size() < 8) return std::nullopt;
  const uint64_t chunks = be32(offsets, 4);
  if ((offsets.size() - 8) / (wide ? 8 : 4) < chunks) return std::nullopt;
  auto offset_of = [&](uint64_t chunk) -> uint64_t {
    return wide ? be64(offsets, 8 + 8 * chunk) : be32(offsets, 8 + 4 * chunk);
  };

  // Runs of chunks with the same number of samples each.
  std::string_view runs = stsc->body;
  if (runs.size() < 8) return std::nullopt;
  const uint64_t run_count = be32(runs, 4);
  if ((runs.size() - 8) / 12 < run_count) return std::nullopt;
  if ((run_count == 0) != (chunks == 0)) return std::nullopt;

  uint64_t sample = 0;
  for (uint64_t r = 0; r < run_count; ++r) {
    const uint64_t start = be32(runs, 8 + 12 * r);
    const uint64_t per_chunk = be32(runs, 8 + 12 * r + 4);
    const uint64_t next = r + 1 < run_count ? be32(runs, 8 + 12 * (r + 1)) : chunks + 1;
    if (start < 1 || (r == 0 && start != 1) || next <= start || next > chunks + 1 || per_chunk == 0)
      return std::nullopt;
    for (uint64_t chunk = start - 1; chunk < next - 1; ++chunk) {
      if (per_chunk > count - sample) return std::nullopt;
      uint64_t length = 0;
      for (uint64_t i = 0; i < per_chunk; ++i) length += size_of(sample + i);
      if (!in_media(media, offset_of(chunk), length)) return std::nullopt;
      sample += per_chunk;
    }
  }
  if (sample != count) return std::nullopt;
  track.samples = count;

  if (track.handler == "vide") {
    const Box* stsd = first(*stbl, "stsd");
    if (stsd && stsd->body.size() >= 8 && be32(stsd->body, 4) >= 1) {
      auto entries = boxes_in(stsd->body.substr(8));
      // A picture entry: 8 bytes of any entry, 16 of a picture's, then
      // the width and the height.
      if (entries && !entries->empty() && (*entries)[0].body.size() >= 28) {
        std::string_view entry = (*entries)[0].body;
        const uint16_t width = be16(entry, 24);
        const uint16_t height = be16(entry, 26);
        if (width >= 1 && height >= 1) track.picture = PictureSize{width, height};
      }
    }
  }
  return track;
}

bool has_duration(const std::vector<Box>& moov) {
  const Box* mvhd = first(moov, "mvhd");
  if (!mvhd || mvhd->body.size() < 4) return false;
  std::string_view b = mvhd->body;
  if (b[0] == 1) return b.size() >= 32 && be32(b, 20) > 0 && be64(b, 24) > 0;
  return b[0] == 0 && b.size() >= 20 && be32(b, 12) > 0 && be32(b, 16) > 0;
}

}  // namespace

std::optional<FinishedFile> whole_by_its_index(const std::string& path, WantedStreams wanted) {
  File file(path);
  const auto total = file.size();
  if (!total) return std::nullopt;

  // The top-level boxes, read by their headers alone.
  std::vector<Range> media;
  std::optional<Range> index;
  std::string header;
  int count = 0;
  for (uint64_t at = 0; at < *total; ++count) {
    const uint64_t room = *total - at;
    if (count >= kMostTopBoxes || !file.read_at(at, std::min<uint64_t>(16, room), header))
      return std::nullopt;
    auto h = header_of(header, room);
    if (!h) return std::nullopt;
    const std::string_view type = std::string_view(header).substr(4, 4);
    const uint64_t size = h->size;
    const uint64_t head = h->head;
    if (count == 0 && type != "ftyp") return std::nullopt;
    if (type == "moov") {
      if (index) return std::nullopt;
      index = Range{at + head, at + size};
    } else if (type == "mdat") {
      media.push_back({at + head, at + size});
    } else if (type == "moof" || type == "mfra" || type == "sidx") {
      return std::nullopt;
    }
    at += size;
  }
  if (!index || media.empty() || index->to - index->from > kLargestIndex) return std::nullopt;

  std::string moov_bytes;
  if (!file.read_at(index->from, index->to - index->from, moov_bytes)) return std::nullopt;
  auto moov = boxes_in(moov_bytes);
  if (!moov || !has_duration(*moov) || first(*moov, "mvex")) return std::nullopt;

  FinishedFile found{WholeFile::Whole, std::nullopt};
  bool video = false, audio = false, any = false;
  for (const auto& box : *moov) {
    if (box.type != "trak") continue;
    auto track = read_track(box.body, media);
    if (!track || track->samples == 0) return std::nullopt;
    any = true;
    if (track->handler == "vide") {
      // The picture's size decides the file's name; without it, ffprobe.
      if (!track->picture) return std::nullopt;
      if (!video) found.picture = track->picture;
      video = true;
    }
    if (track->handler == "soun") audio = true;
  }
  if (!any || (wanted.video && !video) || (wanted.audio && !audio)) return std::nullopt;
  return found;
}

}  // namespace halvexa
