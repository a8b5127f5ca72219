// Filtering and ordering row ids rather than Session rows. The order sorts 16-byte handles: the
// position (which keeps the sort stable), and 11 bytes of the key after the prefix that every key
// shares, with its length; only handles those cannot tell apart reach the texts. Comparing texts as
// bytes is a strict weak order, so any sort by (key, position) gives the list sort's order.
#include "methods/listing.h"

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>

#include "sources/service_sessions.h"
#include "sources/web_sessions.h"

namespace {

int CompareRefs(const TextRef& a, const TextRef& b) {
  const size_t common = a.size < b.size ? a.size : b.size;
  const int by_bytes = common == 0 ? 0 : std::memcmp(a.data, b.data, common);
  if (by_bytes != 0) return by_bytes < 0 ? -1 : 1;
  if (a.size == b.size) return 0;
  return a.size < b.size ? -1 : 1;
}

constexpr size_t kHandleBytes = 11;

struct Handle {
  uint64_t head;      // key bytes [skip, skip + 8), zero-padded, big-endian
  uint32_t tail;      // key bytes [skip + 8, skip + 11) and the length past skip (255 for longer)
  uint32_t position;  // index into the rows before the sort
};

Handle MakeHandle(const TextRef& key, size_t skip, uint32_t position) {
  unsigned char bytes[kHandleBytes + 1] = {0};
  const size_t rest = key.size - skip;
  std::memcpy(bytes, key.data + skip, rest < kHandleBytes ? rest : kHandleBytes);
  uint64_t head;
  std::memcpy(&head, bytes, sizeof head);
  const uint32_t tail = static_cast<uint32_t>(bytes[8]) << 24 | static_cast<uint32_t>(bytes[9]) << 16 |
                        static_cast<uint32_t>(bytes[10]) << 8 |
                        static_cast<uint32_t>(rest < 255 ? rest : 255);
  return {be64toh(head), tail, position};
}

}  // namespace

bool Listing::Gather(KALO::APIRequest* request) {
  const bool service_ok = GetServiceRows(service_);
  SessionList web;
  const bool web_ok = GetHttpSessions(request, web);
  web_.reserve(web.size());
  for (Session& row : web) web_.push_back(std::move(row));
  const size_t count = service_.size() + web_.size();
  rows_.resize(count);
  for (size_t id = 0; id < count; ++id) rows_[id] = static_cast<uint32_t>(id);
  return service_ok && web_ok;
}

TextRef Listing::TextOf(uint32_t id, int key, std::string* scratch) const {
  if (id < service_.size()) {
    switch (key) {
      case Session::Compare::kWho:
        return service_.who(id);
      case Session::Compare::kFrom:
        return service_.from(id);
      case Session::Compare::kDescr:
        return service_.descr(id, scratch);
      case Session::Compare::kType:
        return service_.type(id);
      default:
        return service_.time(id);
    }
  }
  const Session& row = web_[id - service_.size()];
  const std::string& text = Session::Compare(key, true).text(row);
  return {text.data(), text.size()};
}

void Listing::Fill(size_t index, Session* row) const {
  const uint32_t id = rows_[index];
  if (id < service_.size()) {
    service_.Fill(id, row);
  } else {
    *row = web_[id - service_.size()];
  }
}

bool Listing::KeepMatching(const std::string& filter) {
  // No row text holds a U+0000; cut there, the text would be found in every row.
  if (filter.find('\0') != std::string::npos) {
    rows_.clear();
    return true;
  }
  char query[kUpperBufferSize] = {0};
  if (!UpperCaseFilter(filter, query)) return false;
  bool query_ascii = true;
  for (const char* c = query; *c != '\0' && query_ascii; ++c)
    query_ascii = static_cast<unsigned char>(*c) < 0x80;
  // TextsMatchQuery's texts in its order, each asked for only when the ones before did not match.
  static const int kKeys[5] = {Session::Compare::kWho, Session::Compare::kFrom, Session::Compare::kType,
                               Session::Compare::kDescr, Session::Compare::kTime};
  std::vector<uint16_t> marks;
  service_.MarkTexts(query, query_ascii, &marks);
  std::string scratch;
  size_t kept = 0;
  const size_t total = rows_.size();
  for (size_t i = 0; i < total; ++i) {
    const uint32_t id = rows_[i];
    if (id < service_.size()) {
      if (service_.RowMatches(id, marks, query, query_ascii, &scratch)) rows_[kept++] = id;
      continue;
    }
    for (const int key : kKeys) {
      // TextOf gives texts that end in a NUL: the records' own, a Session's, or the scratch.
      if (TextMatchesQuery(TextOf(id, key, &scratch).data, query, query_ascii)) {
        rows_[kept++] = id;
        break;
      }
    }
  }
  rows_.resize(kept);
  return true;
}

bool Listing::KeepUser(const std::string& name) {
  std::string key;
  if (!UserKey(name, &key)) return false;
  size_t kept = 0;
  for (const uint32_t id : rows_) {
    if (UserMatchesName(TextOf(id, Session::Compare::kWho, nullptr).data, key)) rows_[kept++] = id;
  }
  rows_.resize(kept);
  return true;
}

void Listing::Order(const Session::Compare& compare, size_t count) {
  const size_t total = rows_.size();
  if (count > total) count = total;
  if (count == 0 || total < 2) return;
  const int key = compare.key();
  // A joined description is put together only when two handles cannot order it; until then its
  // key is {nullptr, length} and its first bytes stand in a head of their own.
  constexpr size_t kHeadBytes = 48;
  constexpr size_t kMostSkip = kHeadBytes - kHandleBytes;
  std::vector<TextRef> keys(total);
  std::vector<char> heads;
  std::vector<uint32_t> head_of;
  const bool by_descr = key == Session::Compare::kDescr;
  if (by_descr) head_of.resize(total);
  for (size_t i = 0; i < total; ++i) {
    const uint32_t id = rows_[i];
    if (by_descr && id < service_.size() && !service_.HasOneDescr(id)) {
      head_of[i] = static_cast<uint32_t>(heads.size() / kHeadBytes);
      heads.resize(heads.size() + kHeadBytes);
      service_.JoinedHead(id, &heads[heads.size() - kHeadBytes], kHeadBytes);
      keys[i] = {nullptr, service_.JoinedSize(id)};
    } else {
      keys[i] = TextOf(id, key, nullptr);
    }
  }
  // The bytes of a key that can be read before it is put together.
  const auto head = [&](size_t i) -> TextRef {
    if (keys[i].data != nullptr) return keys[i];
    return {heads.data() + size_t{head_of[i]} * kHeadBytes, std::min(keys[i].size, kHeadBytes)};
  };
  std::deque<std::string> joined;
  const auto whole = [&](size_t i) -> const TextRef& {
    if (keys[i].data == nullptr) {
      joined.emplace_back();
      service_.descr(rows_[i], &joined.back());
      keys[i] = {joined.back().data(), joined.back().size()};
    }
    return keys[i];
  };
  // Bytes that every key begins with tell no two apart.
  const TextRef first = head(0);
  size_t skip = first.size;
  if (!heads.empty() && skip > kMostSkip) skip = kMostSkip;
  for (size_t i = 1; i < total && skip > 0; ++i) {
    const TextRef text = head(i);
    size_t same = 0;
    const size_t most = text.size < skip ? text.size : skip;
    while (same < most && text.data[same] == first.data[same]) ++same;
    skip = same;
  }
  std::vector<Handle> handles(total);
  for (size_t i = 0; i < total; ++i) {
    // A head holds the bytes [skip, skip + kHandleBytes) that a handle takes.
    const TextRef text = {head(i).data, keys[i].size};
    handles[i] = MakeHandle(text, skip, static_cast<uint32_t>(i));
  }

  const auto order = [&whole](const Handle& a, const Handle& b) {
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    if ((a.tail >> 8) != (b.tail >> 8)) return (a.tail >> 8) < (b.tail >> 8) ? -1 : 1;
    const uint32_t a_size = a.tail & 0xff, b_size = b.tail & 0xff;
    // Equal first bytes and one key whole in them: that key is the other's start.
    if (a_size <= kHandleBytes || b_size <= kHandleBytes) {
      return a_size == b_size ? 0 : (a_size < b_size ? -1 : 1);
    }
    return CompareRefs(whole(a.position), whole(b.position));
  };
  const auto sort = [&](auto less) {
    if (count < total) {
      std::nth_element(handles.begin(), handles.begin() + static_cast<std::ptrdiff_t>(count), handles.end(),
                       less);
    }
    std::sort(handles.begin(), handles.begin() + static_cast<std::ptrdiff_t>(count), less);
  };
  if (compare.ascending()) {
    sort([&order](const Handle& a, const Handle& b) {
      const int by_key = order(a, b);
      return by_key != 0 ? by_key < 0 : a.position < b.position;
    });
  } else {
    sort([&order](const Handle& a, const Handle& b) {
      const int by_key = order(a, b);
      return by_key != 0 ? by_key > 0 : a.position < b.position;
    });
  }
  std::vector<uint32_t> ordered(total);
  for (size_t i = 0; i < total; ++i) ordered[i] = rows_[handles[i].position];
  rows_.swap(ordered);
}
