// Filtering and ordering row ids rather than Session rows. The order sorts 16-byte handles: the
// position (which keeps the sort stable), and 11 bytes of the key after the prefix that every key
// shares, with its length; only handles those cannot tell apart reach the texts. Comparing texts as
// bytes is a strict weak order, so any sort by (key, position) gives the list sort's order.
#include "methods/listing.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <numeric>

#include "base/log.h"
#include "methods/page.h"
#include "session/filters.h"
#include "session/order.h"
#include "session/text_bytes.h"
#include "sources/service_sessions.h"
#include "sources/web_sessions.h"

namespace {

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
  const uint32_t tail = static_cast<uint32_t>(bytes[8]) << 24 | static_cast<uint32_t>(bytes[9]) << 16 |
                        static_cast<uint32_t>(bytes[10]) << 8 |
                        static_cast<uint32_t>(rest < 255 ? rest : 255);
  return {BigEndianWord(bytes), tail, position};
}

// The keys of the rows being ordered. A joined description is put together only when two handles
// cannot order it; until then its key is {nullptr, length} and its first bytes stand in a head of
// their own.
class OrderKeys {
 public:
  OrderKeys(const ServiceRows& service, const std::vector<uint32_t>& rows)
      : service_(service), rows_(rows), keys_(rows.size()) {}

  void Set(size_t i, const TextRef& key) { keys_[i] = key; }
  void JoinLater(size_t i) {
    if (head_of_.empty()) head_of_.resize(keys_.size());
    head_of_[i] = static_cast<uint32_t>(heads_.size() / kHeadBytes);
    heads_.resize(heads_.size() + kHeadBytes);
    service_.JoinedHead(rows_[i], &heads_[heads_.size() - kHeadBytes], kHeadBytes);
    keys_[i] = {nullptr, service_.JoinedSize(rows_[i])};
  }

  // The handles of every key, past the bytes that all keys begin with.
  std::vector<Handle> Handles() const {
    const size_t skip = SharedStart();
    std::vector<Handle> handles(keys_.size());
    for (size_t i = 0; i < keys_.size(); ++i) {
      // A head holds the bytes [skip, skip + kHandleBytes) that a handle takes.
      const TextRef text = {Head(i).data, keys_[i].size};
      handles[i] = MakeHandle(text, skip, static_cast<uint32_t>(i));
    }
    return handles;
  }

  // The whole key, a joined description put together on the first call.
  const TextRef& Whole(size_t i) {
    if (keys_[i].data == nullptr) {
      joined_.emplace_back();
      service_.descr(rows_[i], &joined_.back());
      keys_[i] = {joined_.back().data(), joined_.back().size()};
    }
    return keys_[i];
  }

 private:
  static constexpr size_t kHeadBytes = 48;
  static constexpr size_t kMostSkip = kHeadBytes - kHandleBytes;

  // The bytes of a key that can be read before it is put together.
  TextRef Head(size_t i) const {
    if (keys_[i].data != nullptr) return keys_[i];
    return {heads_.data() + size_t{head_of_[i]} * kHeadBytes, std::min(keys_[i].size, kHeadBytes)};
  }

  // Bytes that every key begins with tell no two apart.
  size_t SharedStart() const {
    const TextRef first = Head(0);
    size_t skip = first.size;
    if (!heads_.empty() && skip > kMostSkip) skip = kMostSkip;
    for (size_t i = 1; i < keys_.size() && skip > 0; ++i) {
      const TextRef text = Head(i);
      size_t same = 0;
      const size_t most = text.size < skip ? text.size : skip;
      while (same < most && text.data[same] == first.data[same]) ++same;
      skip = same;
    }
    return skip;
  }

  const ServiceRows& service_;
  const std::vector<uint32_t>& rows_;
  std::vector<TextRef> keys_;
  std::vector<char> heads_;
  std::vector<uint32_t> head_of_;
  std::deque<std::string> joined_;
};

// Three-way order of two handles' keys; only handles whose bytes tie reach the texts.
int CompareHandles(const Handle& a, const Handle& b, OrderKeys* keys) {
  if (a.head != b.head) return a.head < b.head ? -1 : 1;
  if ((a.tail >> 8) != (b.tail >> 8)) return (a.tail >> 8) < (b.tail >> 8) ? -1 : 1;
  const uint32_t a_size = a.tail & 0xff, b_size = b.tail & 0xff;
  // Equal first bytes and one key whole in them: that key is the other's start.
  if (a_size <= kHandleBytes || b_size <= kHandleBytes) {
    return a_size == b_size ? 0 : (a_size < b_size ? -1 : 1);
  }
  return CompareRefs(keys->Whole(a.position), keys->Whole(b.position));
}

// Puts the first count handles of the order in place, ties by position.
void SortHandles(std::vector<Handle>* handles, size_t count, bool ascending, OrderKeys* keys) {
  const auto sort = [&](auto less) {
    if (count < handles->size()) {
      std::nth_element(handles->begin(), handles->begin() + static_cast<std::ptrdiff_t>(count),
                       handles->end(), less);
    }
    std::sort(handles->begin(), handles->begin() + static_cast<std::ptrdiff_t>(count), less);
  };
  if (ascending) {
    sort([keys](const Handle& a, const Handle& b) {
      const int by_key = CompareHandles(a, b, keys);
      return by_key != 0 ? by_key < 0 : a.position < b.position;
    });
  } else {
    sort([keys](const Handle& a, const Handle& b) {
      const int by_key = CompareHandles(a, b, keys);
      return by_key != 0 ? by_key > 0 : a.position < b.position;
    });
  }
}

}  // namespace

void Listing::NumberAllRows() {
  rows_.resize(service_.size() + web().size());
  std::iota(rows_.begin(), rows_.end(), 0u);
}

bool Listing::Gather(KALO::APIRequest* request) {
  KALO_CURCONN_FOLD* fold = nullptr;
  long long total = 0;
  const int kept = KALOCurConnFoldOpen(&fold, &total);
  bool service_ok = true;
  if (kept > 0) {
    fold_.reset(fold);
    fold_total_ = total > 0 ? static_cast<size_t>(total) : 0;
  } else if (kept == 0) {
    service_ok = GetServiceRows(service_);
  } else {
    // GetServiceRows' own text, kept word for word.
    KALO_LOG("Failed to get current log.");
    service_ok = false;
  }
  const bool web_ok = GetHttpSessionRows(request, &web_);
  NumberAllRows();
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
  const Session& row = web()[id - service_.size()];
  const std::string& text = Session::Compare(key, true).text(row);
  return {text.data(), text.size()};
}

namespace {

TextRef RecordText(const KALO_CURCONN& record, int key) {
  const char* text;
  switch (key) {
    case Session::Compare::kWho:
      text = record.who;
      break;
    case Session::Compare::kFrom:
      text = record.from;
      break;
    case Session::Compare::kDescr:
      text = record.descr;
      break;
    case Session::Compare::kType:
      text = Session::TypeName(record.type);
      break;
    default:
      text = record.time;
  }
  text = text != nullptr ? text : "";
  return {text, std::strlen(text)};
}

// The service rows of the window from first, at most what one read may ask for.
size_t ServiceRowsWanted(size_t first, size_t end, size_t total) {
  const size_t want = first < total ? std::min(end - first, total - first) : 0;
  return std::min<size_t>(want, 0x7fffffff);
}

bool BlockRead(int got, const KALO_CURCONN* block) { return got >= 0 && (got == 0 || block != nullptr); }

// TextsMatchQuery's texts in its order, each asked for only when the ones before did not match.
constexpr int kMatchKeys[5] = {Session::Compare::kWho, Session::Compare::kFrom, Session::Compare::kType,
                               Session::Compare::kDescr, Session::Compare::kTime};

bool IsAscii(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) >= 0x80) return false;
  }
  return true;
}

// Counts the rows of a merge as they pass, keeping copies of the page's, [first, end).
class PageKeeper {
 public:
  PageKeeper(int start, int limit, std::vector<Session>* page)
      : first_(start), end_(limit > 0 ? int64_t{start} + limit : INT64_MAX), page_(page) {}

  // The next row; fill copies it when the page holds it.
  template <typename Fill>
  void Pass(const Fill& fill) {
    if (index_ >= first_ && index_ < end_) {
      page_->emplace_back();
      fill(&page_->back());
    }
    ++index_;
  }
  size_t total() const { return static_cast<size_t>(index_); }
  size_t begin() const { return first_ > 0 ? static_cast<size_t>(first_) : 0; }

 private:
  int64_t first_;
  int64_t end_;
  int64_t index_ = 0;
  std::vector<Session>* page_;
};

// RecordMatches without the messages of texts the library cannot upper-case, for a count ahead of the
// rows' own test.
bool RecordMatchesSilently(const KALO_CURCONN& record, const char* query, bool query_ascii) {
  for (const int key : kMatchKeys) {
    if ((TextMatchState(RecordText(record, key).data, query, query_ascii) & kTextMatches) != 0) return true;
  }
  return false;
}

// A folded row's texts, as RecordText gives them, against the search.
bool RecordMatches(const KALO_CURCONN& record, const char* query, bool query_ascii) {
  for (const int key : kMatchKeys) {
    if (TextMatchesQuery(RecordText(record, key).data, query, query_ascii)) return true;
  }
  return false;
}

// How many of the web rows (in order) come before the first service row read; all of them when no
// service row was read.
template <typename Before>
size_t WebRowsBefore(const std::vector<uint32_t>& webs, const KALO_CURCONN* first, const Before& before) {
  if (first == nullptr) return webs.size();
  size_t web = 0;
  while (web < webs.size() && before(webs[web], *first)) ++web;
  return web;
}

}  // namespace

bool Listing::TakeFoldRows(KALO_CURCONN* records, int count) {
  fold_.reset();
  fold_total_ = 0;
  const bool read = service_.Take(records, count);
  if (!read) KALO_LOG("Failed to get current log.");
  NumberAllRows();
  return read;
}

bool Listing::LeaveFold() {
  if (fold_ == nullptr) return true;
  fold_.reset();
  fold_total_ = 0;
  window_read_ = false;
  window_.clear();
  window_block_.reset();
  const bool ok = GetServiceRows(service_);
  NumberAllRows();
  return ok;
}

// A page of the merge of the folded rows and the few web rows (ordered in rows_), service rows first
// where keys tie. At most rows_.size() web rows precede the page, so its first row is at most that far
// before begin in the service rows: only those and the page's own are read, from the index. A window
// that begins where the last one ended (a report read in order) goes on from the rows that one took
// instead: it takes every service row it reads, and the web rows before each, so that the next read
// of the log goes on where this one stopped.
bool Listing::ReadWindow(size_t begin, size_t end) const {
  const bool onward = window_read_ && begin == onward_at_;
  window_read_ = false;
  window_.clear();
  window_block_.reset();
  window_begin_ = begin;
  if (end > size()) end = size();
  if (begin >= end) {
    window_read_ = true;
    return true;
  }
  const size_t webs = rows_.size();
  const size_t first = onward ? onward_service_ : (begin > webs ? begin - webs : 0);
  const size_t want = ServiceRowsWanted(first, onward ? first + (end - begin) : end, fold_total_);
  KALO_CURCONN* block = nullptr;
  const int got = want > 0
                      ? KALOCurConnFoldRead(fold_.get(), fold_key_, fold_ascending_ ? 1 : 0,
                                            static_cast<long long>(first), static_cast<int>(want), &block)
                      : 0;
  window_block_.reset(block);
  if (!BlockRead(got, block)) {
    window_block_.reset();
    KALO_LOG("Failed to get current log.");
    return false;
  }
  Merge(window_block_.get(), static_cast<size_t>(got), first, begin, end, onward);
  window_read_ = true;
  return true;
}

// The window's rows from the service rows read (service of them, from first) and the web rows.
void Listing::Merge(const KALO_CURCONN* block, size_t service, size_t first, size_t begin, size_t end,
                    bool onward) const {
  const size_t webs = rows_.size();
  const auto web_before = [this](uint32_t id, const KALO_CURCONN& record) {
    return WebRowBefore(id, record, fold_key_, fold_ascending_);
  };
  // From the first row the merge is walked whole. Past it, the web rows before the first service row
  // read all lie before begin: each has fewer than webs web rows and at most first service rows before
  // it. Past the last service row read, web rows follow only where the log holds no more.
  const bool service_end = first + service >= fold_total_;
  size_t web = onward ? onward_web_
                      : (first > 0 ? WebRowsBefore(rows_, service == 0 ? nullptr : block, web_before) : 0);
  size_t next = 0;
  size_t at = onward ? begin : first + web;
  for (; at < (onward ? size() : end); ++at) {
    bool take_web;
    if (next < service && web < webs) {
      take_web = web_before(rows_[web], block[next]);
    } else if (next < service || (web < webs && (service_end || !onward))) {
      take_web = next >= service;
    } else {
      break;
    }
    const WindowRow row =
        take_web ? WindowRow{true, rows_[web++]} : WindowRow{false, static_cast<uint32_t>(next++)};
    if (at >= begin) window_.push_back(row);
  }
  onward_at_ = at;
  onward_service_ = first + next;
  onward_web_ = web;
}

const Listing::WindowRow* Listing::WindowAt(size_t index) const {
  if (!window_read_ || index < window_begin_ || index - window_begin_ >= window_.size()) {
    // Read on from here (a caller asks for the rows in order), a bounded stretch at a time, so that
    // the whole list (a report) never sits in memory at once.
    constexpr size_t kStretch = 1024;
    if (!ReadWindow(index, std::min(std::max(fold_end_, index + 1), index + kStretch))) return nullptr;
  }
  if (index < window_begin_ || index - window_begin_ >= window_.size()) return nullptr;
  return &window_[index - window_begin_];
}

bool Listing::ReadPage(const Session::Compare& compare, int start, int limit) {
  if (fold_ == nullptr) return true;
  Order(compare, size());
  const PageRange page = PageOf(size(), start, limit);
  fold_end_ = page.end;
  return ReadWindow(page.begin, page.end);
}

TextRef Listing::Text(size_t index, int key, std::string* scratch) const {
  if (kept_page_) {
    if (index < page_begin_ || index - page_begin_ >= page_.size()) return {"", 0};
    const std::string& text = Session::Compare(key, true).text(page_[index - page_begin_]);
    return {text.data(), text.size()};
  }
  if (fold_ == nullptr) return TextOf(rows_[index], key, scratch);
  const WindowRow* row = WindowAt(index);
  if (row == nullptr) return {"", 0};
  if (row->web) return TextOf(row->index, key, scratch);
  return RecordText(window_block_.get()[row->index], key);
}

void Listing::Fill(size_t index, Session* row) const {
  if (kept_page_) {
    const bool kept = index >= page_begin_ && index - page_begin_ < page_.size();
    *row = kept ? page_[index - page_begin_] : Session();
    return;
  }
  if (fold_ != nullptr) {
    const WindowRow* at = WindowAt(index);
    if (at == nullptr) {
      *row = Session();
    } else if (at->web) {
      *row = web()[at->index];
    } else {
      row->setValue(&window_block_.get()[at->index]);
    }
    return;
  }
  const uint32_t id = rows_[index];
  if (id < service_.size()) {
    service_.Fill(id, row);
  } else {
    *row = web()[id - service_.size()];
  }
}

bool Listing::KeepMatching(const std::string& filter) {
  // No row text holds a U+0000; cut there, the text would be found in every row.
  if (filter.find('\0') != std::string::npos) {
    fold_.reset();
    fold_total_ = 0;
    rows_.clear();
    return true;
  }
  char query[kUpperBufferSize] = {0};
  if (!UpperCaseFilter(filter, query)) {
    LeaveFold();
    return false;
  }
  if (fold_ != nullptr) {
    // The library's search gives every row that can match; the test below decides on those alone.
    KALO_CURCONN* records = nullptr;
    const int count = KALOCurConnFoldReadMatching(fold_.get(), query, &records);
    if (!TakeFoldRows(records, count)) return false;
  }
  const bool query_ascii = IsAscii(query);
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
    if (WebRowMatches(id, query, query_ascii, &scratch)) rows_[kept++] = id;
  }
  rows_.resize(kept);
  return true;
}

bool Listing::WebRowMatches(uint32_t id, const char* query, bool query_ascii, std::string* scratch) const {
  for (const int key : kMatchKeys) {
    // TextOf gives texts that end in a NUL: a Session's, or the scratch.
    if (TextMatchesQuery(TextOf(id, key, scratch).data, query, query_ascii)) return true;
  }
  return false;
}

bool Listing::ReadMatchingPage(const std::string& filter, const Session::Compare& compare, int start,
                               int limit) {
  char query[kUpperBufferSize] = {0};
  // Where KeepMatching does more than test rows, it does it all.
  if (fold_ == nullptr || filter.find('\0') != std::string::npos || !UpperCaseFilter(filter, query)) {
    const bool kept = KeepMatching(filter);
    return ReadPage(compare, start, limit) && kept;
  }
  const bool query_ascii = IsAscii(query);
  std::string scratch;
  size_t kept = 0;
  for (const uint32_t id : rows_) {
    if (WebRowMatches(id, query, query_ascii, &scratch)) rows_[kept++] = id;
  }
  rows_.resize(kept);
  Order(compare, rows_.size());
  const bool read = StreamMatching(query, query_ascii, compare, start, limit);
  fold_.reset();
  fold_total_ = 0;
  return read;
}

// The matching folded rows counted first, in no order; then the first of them in the page's order merged
// with the web rows, service rows first where keys tie, as ReadWindow merges them, up to the page's end:
// the ordered read takes as many rows more as the count found rows that can match but do not. Both
// reads see the one state of the log the fold's read holds.
bool Listing::StreamMatching(const char* query, bool query_ascii, const Session::Compare& compare, int start,
                             int limit) {
  size_t matches = 0, misses = 0;
  const bool counted = ReadCandidates(query, -1, false, -1, [&](const KALO_CURCONN& record) {
    ++(RecordMatchesSilently(record, query, query_ascii) ? matches : misses);
  });
  if (!counted) return false;
  const int64_t end = int64_t{start} + limit;
  const long long most = limit > 0 ? static_cast<long long>(std::max<int64_t>(end, 0) + misses) : -1;
  page_.clear();
  PageKeeper keeper(start, limit, &page_);
  size_t web = 0;
  const auto copy_web = [this, &web](Session* row) { *row = (*web_)[rows_[web]]; };
  const bool read =
      ReadCandidates(query, compare.key(), compare.ascending(), most, [&](const KALO_CURCONN& record) {
        if (!RecordMatches(record, query, query_ascii)) return;
        for (const size_t until = WebRowsUntil(record, compare, web); web < until; ++web)
          keeper.Pass(copy_web);
        keeper.Pass([&record](Session* row) { row->setValue(&record); });
      });
  if (!read) return false;
  for (; web < rows_.size(); ++web) keeper.Pass(copy_web);
  kept_page_ = true;
  page_total_ = matches + rows_.size();
  page_begin_ = keeper.begin();
  return true;
}

bool Listing::ReadCandidates(const char* query, int key, bool ascending, long long most,
                             const std::function<void(const KALO_CURCONN&)>& each) {
  constexpr int kPart = 1024;
  if (KALOCurConnFoldMatchStart(fold_.get(), query, key, ascending ? 1 : 0, most) < 0) {
    KALO_LOG("Failed to get current log.");
    return false;
  }
  for (;;) {
    KALO_CURCONN* records = nullptr;
    const int got = KALOCurConnFoldMatchNext(fold_.get(), kPart, &records);
    const std::unique_ptr<KALO_CURCONN, void (*)(void*)> part(records, std::free);
    if (!BlockRead(got, records)) {
      KALO_LOG("Failed to get current log.");
      return false;
    }
    if (got == 0) return true;
    for (int i = 0; i < got; ++i) each(records[i]);
  }
}

bool Listing::WebRowBefore(uint32_t id, const KALO_CURCONN& record, int key, bool ascending) const {
  const int order = CompareRefs(TextOf(id, key, nullptr), RecordText(record, key));
  return ascending ? order < 0 : order > 0;
}

size_t Listing::WebRowsUntil(const KALO_CURCONN& record, const Session::Compare& compare, size_t web) const {
  while (web < rows_.size() && WebRowBefore(rows_[web], record, compare.key(), compare.ascending())) ++web;
  return web;
}

bool Listing::KeepUser(const std::string& name) {
  std::string key;
  if (!UserKey(name, &key)) {
    LeaveFold();
    return false;
  }
  if (fold_ != nullptr) {
    // The folded log pages through the user's own rows alone; the test below sees the web rows.
    long long total = 0;
    if (key.find('\0') != std::string::npos) {
      fold_.reset();
      fold_total_ = 0;
    } else if (KALOCurConnFoldKeepOwner(fold_.get(), key.c_str(), &total) < 0) {
      KALO_LOG("Failed to get current log.");
      fold_.reset();
      fold_total_ = 0;
      return false;
    } else {
      fold_total_ = total > 0 ? static_cast<size_t>(total) : 0;
    }
  }
  size_t kept = 0;
  for (const uint32_t id : rows_) {
    if (UserMatchesName(TextOf(id, Session::Compare::kWho, nullptr).data, key)) rows_[kept++] = id;
  }
  rows_.resize(kept);
  return true;
}

void Listing::Order(const Session::Compare& compare, size_t count) {
  // A kept page is in order already.
  if (kept_page_) return;
  if (fold_ != nullptr) {
    // The web rows among themselves; the service rows come in order from the log.
    if (window_read_ && fold_key_ == compare.key() && fold_ascending_ == compare.ascending()) return;
    fold_key_ = compare.key();
    fold_ascending_ = compare.ascending();
    fold_end_ = std::min(count, size());
    window_read_ = false;
    count = rows_.size();
  }
  const size_t total = rows_.size();
  if (count > total) count = total;
  if (count == 0 || total < 2) return;
  const int key = compare.key();
  OrderKeys keys(service_, rows_);
  const bool by_descr = key == Session::Compare::kDescr;
  for (size_t i = 0; i < total; ++i) {
    const uint32_t id = rows_[i];
    if (by_descr && id < service_.size() && !service_.HasOneDescr(id)) {
      keys.JoinLater(i);
    } else {
      keys.Set(i, TextOf(id, key, nullptr));
    }
  }
  std::vector<Handle> handles = keys.Handles();
  SortHandles(&handles, count, compare.ascending(), &keys);
  std::vector<uint32_t> ordered(total);
  for (size_t i = 0; i < total; ++i) ordered[i] = rows_[handles[i].position];
  rows_.swap(ordered);
}
