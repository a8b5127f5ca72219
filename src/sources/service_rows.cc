// Orders the connection log by process and folds it on the record block itself. A radix sort on the
// pid (stable, so rows of one process stay newest first) makes the processes' runs; each run is then
// ordered by its own texts (an insertion sort for the few rows most processes have, 16-byte handles
// with the texts' first bytes for a large one such as the NFS server's) and folded while its records
// are still in the cache. A log where one process has both NFS rows and others takes the list sort's
// own merges over the whole log instead.
#include "sources/service_rows.h"

#include <endian.h>

#include <algorithm>
#include <cstring>

#include "session/list_sort.h"

namespace {

const char* Str(const char* text) { return text != nullptr ? text : ""; }

bool IsNfsRecord(const KALO_CURCONN& record) { return record.type == KALO_CONN_NFS; }

// SDKSessionCmp on two records, as a three-way result (texts hold no NUL, so strcmp is CompareBytes).
int CompareInProcess(const KALO_CURCONN& a, const KALO_CURCONN& b) {
  if (IsNfsRecord(a) && IsNfsRecord(b)) {
    const int by_from = std::strcmp(Str(a.from), Str(b.from));
    if (by_from != 0) return by_from;
  }
  return std::strcmp(Str(a.descr), Str(b.descr));
}

// One NFS server process serves every client, so its rows are told apart by address.
bool SameProcessRow(const KALO_CURCONN& a, const KALO_CURCONN& b) {
  return a.pid == b.pid && !(IsNfsRecord(a) && IsNfsRecord(b) && std::strcmp(Str(a.from), Str(b.from)) != 0);
}

constexpr uint32_t kNfsMark = 0x80000000u;
// The tie text is whole in the prefix: equal prefixes then mean equal texts.
constexpr uint32_t kWholeMark = 0x40000000u;
constexpr uint32_t kPositionBits = 0x3fffffffu;

struct Item {
  uint32_t pid;        // or, in one process's run, the record's index
  uint32_t position;   // place in the newest-first working order, with the two marks above
  uint64_t prefix[2];  // of the address for an NFS row, else of the description
};

// The first 16 bytes of a text, zero-padded, as two big-endian numbers: where they differ they order
// the texts as CompareBytes does. True when the text is no longer.
bool SetPrefix(const char* text, Item* item) {
  unsigned char bytes[16] = {0};
  size_t size = 0;
  while (size < sizeof bytes && text[size] != '\0') {
    bytes[size] = static_cast<unsigned char>(text[size]);
    ++size;
  }
  uint64_t words[2];
  std::memcpy(words, bytes, sizeof words);
  item->prefix[0] = be64toh(words[0]);
  item->prefix[1] = be64toh(words[1]);
  return text[size] == '\0';
}

}  // namespace

TextRef ServiceRows::Ref(const char* text) {
  text = Str(text);
  return {text, std::strlen(text)};
}

TextRef ServiceRows::who(size_t row) const {
  const char* who = Str(First(row).who);
  if (std::strcmp(who, "root") == 0) return {"admin", 5};
  return {who, std::strlen(who)};
}

TextRef ServiceRows::type(size_t row) const {
  const char* name = Session::TypeName(First(row).type);
  return {name, std::strlen(name)};
}

TextRef ServiceRows::descr(size_t row, std::string* scratch) const {
  const Group& group = groups_[row];
  if (group.joined == 0) return Ref(records_[order_[group.begin]].descr);
  scratch->assign(Str(records_[order_[group.begin]].descr));
  for (uint32_t i = group.begin + 1; i < group.end; ++i) {
    const char* previous = Str(records_[order_[i - 1]].descr);
    const char* descr = Str(records_[order_[i]].descr);
    if (std::strcmp(previous, descr) == 0) continue;
    scratch->append(", ");
    scratch->append(descr);
  }
  return {scratch->data(), scratch->size()};
}

size_t ServiceRows::JoinedHead(size_t row, char* out, size_t room) const {
  const Group& group = groups_[row];
  size_t written = 0;
  const auto put = [&](const char* text) {
    while (written < room && *text != '\0') out[written++] = *text++;
  };
  put(Str(records_[order_[group.begin]].descr));
  for (uint32_t i = group.begin + 1; i < group.end && written < room; ++i) {
    const char* descr = Str(records_[order_[i]].descr);
    if (std::strcmp(Str(records_[order_[i - 1]].descr), descr) == 0) continue;
    put(", ");
    put(descr);
  }
  return written;
}

void ServiceRows::Fill(size_t row, Session* session) const {
  const KALO_CURCONN& first = First(row);
  session->pid = first.pid;
  const TextRef time = this->time(row);
  session->time.assign(time.data, time.size);
  const TextRef who = this->who(row);
  session->who.assign(who.data, who.size);
  session->from.assign(Str(first.from));
  session->set_strType(first.type);
  if (HasOneDescr(row)) {
    session->descr.assign(Str(first.descr));
  } else {
    descr(row, &session->descr);
  }
}

// The working order takes the records newest first, and the list sort is stable, so among rows that
// compare equal the newer leads. Where no process has both NFS rows and others, SDKSessionCmp is a
// strict weak order, and any sort by (its key, position) gives the list sort's order; a process that
// mixes them makes it no ordering at all, and then only the list sort's own merges give its order.
void ServiceRows::SortByProcess(size_t count) {
  // Positions past the mark bits (a billion rows) go without the whole-text shortcut.
  const bool marks = count == 0 || count - 1 <= kPositionBits;
  std::vector<Item> items(count);
  for (size_t position = 0; position < count; ++position) {
    const KALO_CURCONN& record = records_[count - 1 - position];
    const bool nfs = IsNfsRecord(record);
    Item& item = items[position];
    item.pid = record.pid;
    item.position = static_cast<uint32_t>(position) | (nfs ? kNfsMark : 0);
    if (SetPrefix(Str(nfs ? record.from : record.descr), &item) && marks) item.position |= kWholeMark;
  }
  const auto index_of = [count, marks](const Item& item) -> size_t {
    return count - 1 - (marks ? item.position & kPositionBits : item.position & ~kNfsMark);
  };
  const auto record_of = [this, &index_of](const Item& item) -> const KALO_CURCONN& {
    return records_[index_of(item)];
  };
  std::sort(items.begin(), items.end(), [&record_of, marks](const Item& a, const Item& b) {
    if (a.pid != b.pid) return a.pid < b.pid;
    if ((a.position & kNfsMark) != (b.position & kNfsMark)) return (a.position & kNfsMark) == 0;
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    int order;
    if (marks && (a.position & kWholeMark) != 0 && (b.position & kWholeMark) != 0) {
      // Equal tie texts: two NFS rows of one address go on by description, others are equal.
      order =
          (a.position & kNfsMark) != 0 ? std::strcmp(Str(record_of(a).descr), Str(record_of(b).descr)) : 0;
    } else {
      order = CompareInProcess(record_of(a), record_of(b));
    }
    if (order != 0) return order < 0;
    // The working order: a higher record index came earlier.
    return &record_of(a) > &record_of(b);
  });
  bool mixed = false;
  for (size_t i = 1; i < items.size() && !mixed; ++i) {
    mixed = items[i].pid == items[i - 1].pid &&
            (items[i].position & kNfsMark) != (items[i - 1].position & kNfsMark);
  }
  if (mixed) {
    std::sort(items.begin(), items.end(),
              [&record_of](const Item& a, const Item& b) { return &record_of(a) > &record_of(b); });
    SortLikeList(items, [&record_of](const Item& a, const Item& b) {
      if (a.pid != b.pid) return a.pid < b.pid;
      // Two NFS rows differing in the address's first bytes, or two others in the description's.
      if ((a.position & kNfsMark) == (b.position & kNfsMark)) {
        if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
        if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
      }
      return CompareInProcess(record_of(a), record_of(b)) < 0;
    });
  }
  order_.reserve(count);
  for (const Item& item : items) order_.push_back(static_cast<uint32_t>(index_of(item)));
}

// SDKSessionListMerge on the sorted records [begin, end) of order_, which hold whole processes: a row
// joins the group of the first row it shares a process with; its description is added (and its time
// may win) only where it differs from the one before it.
void ServiceRows::Fold(size_t begin, size_t limit) {
  while (begin < limit) {
    Group group = {static_cast<uint32_t>(begin), order_[begin], 0, 0};
    size_t end = begin + 1;
    if (end < limit) {
      const KALO_CURCONN& first = records_[order_[begin]];
      const char* time = Str(first.time);
      for (; end < limit; ++end) {
        const KALO_CURCONN& record = records_[order_[end]];
        if (!SameProcessRow(first, record)) break;
        if (std::strcmp(Str(records_[order_[end - 1]].descr), Str(record.descr)) == 0) continue;
        if (group.joined == 0)
          group.joined = static_cast<uint32_t>(std::min<size_t>(std::strlen(Str(first.descr)), kLongJoin));
        group.joined = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t{group.joined} + 2 + std::strlen(Str(record.descr)), kLongJoin));
        if (std::strcmp(time, Str(record.time)) < 0) {
          time = Str(record.time);
          group.time_record = order_[end];
        }
      }
    }
    group.end = static_cast<uint32_t>(end);
    groups_.push_back(group);
    begin = end;
  }
}

namespace {

// Orders (pid << 32 | position) keys by pid, stably: an LSD radix sort of 11-bit digits, as many as
// the largest pid needs.
void SortByPid(std::vector<uint64_t>* keys, uint32_t pid_bits) {
  constexpr unsigned kDigitBits = 11;
  constexpr size_t kBuckets = size_t{1} << kDigitBits;
  std::vector<uint64_t> spare(keys->size());
  for (unsigned shift = 32; shift < 64 && (pid_bits >> (shift - 32)) != 0; shift += kDigitBits) {
    size_t starts[kBuckets] = {0};
    for (const uint64_t key : *keys) ++starts[(key >> shift) & (kBuckets - 1)];
    size_t sum = 0;
    for (size_t& start : starts) {
      const size_t size = start;
      start = sum;
      sum += size;
    }
    for (const uint64_t key : *keys) spare[starts[(key >> shift) & (kBuckets - 1)]++] = key;
    keys->swap(spare);
  }
}

}  // namespace

// Orders the records [first, last) of order_, all of one process and none of it mixing NFS rows with
// others, by SDKSessionCmp; rows that compare equal keep their order (newest first).
void ServiceRows::SortRun(uint32_t* first, uint32_t* last) const {
  const size_t size = static_cast<size_t>(last - first);
  constexpr size_t kFewRows = 24;
  if (size <= kFewRows) {
    for (uint32_t* next = first + 1; next < last; ++next) {
      const uint32_t index = *next;
      const KALO_CURCONN& record = records_[index];
      uint32_t* place = next;
      while (place > first && CompareInProcess(record, records_[place[-1]]) < 0) {
        *place = place[-1];
        --place;
      }
      *place = index;
    }
    return;
  }
  // Handles with the first bytes of the text that orders the run; the position is the run's own.
  std::vector<Item> items(size);
  for (size_t i = 0; i < size; ++i) {
    const KALO_CURCONN& record = records_[first[i]];
    const bool nfs = IsNfsRecord(record);
    items[i].pid = first[i];  // the record
    items[i].position = static_cast<uint32_t>(i) | (nfs ? kNfsMark : 0);
    if (SetPrefix(Str(nfs ? record.from : record.descr), &items[i])) items[i].position |= kWholeMark;
  }
  std::sort(items.begin(), items.end(), [this](const Item& a, const Item& b) {
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    const KALO_CURCONN& ra = records_[a.pid];
    const KALO_CURCONN& rb = records_[b.pid];
    int order;
    if ((a.position & kWholeMark) != 0 && (b.position & kWholeMark) != 0) {
      // Equal tie texts: two NFS rows of one address go on by description, others are equal.
      order = (a.position & kNfsMark) != 0 ? std::strcmp(Str(ra.descr), Str(rb.descr)) : 0;
    } else {
      order = CompareInProcess(ra, rb);
    }
    if (order != 0) return order < 0;
    return (a.position & kPositionBits) < (b.position & kPositionBits);
  });
  for (size_t i = 0; i < size; ++i) first[i] = items[i].pid;
}

// Sorts by process and folds; false, with nothing kept, where a process mixes NFS rows and others.
bool ServiceRows::SortAndFoldRuns(size_t count) {
  // Positions are the newest-first working order: record count - 1 - position.
  std::vector<uint64_t> keys(count);
  uint32_t pid_bits = 0;
  for (size_t position = 0; position < count; ++position) {
    const uint32_t pid = records_[count - 1 - position].pid;
    pid_bits |= pid;
    keys[position] = static_cast<uint64_t>(pid) << 32 | position;
  }
  SortByPid(&keys, pid_bits);
  order_.resize(count);
  for (size_t i = 0; i < count; ++i) order_[i] = static_cast<uint32_t>(count - 1 - (keys[i] & 0xffffffffu));
  groups_.reserve(count / 2 + 16);
  size_t begin = 0;
  while (begin < count) {
    const uint64_t pid = keys[begin] >> 32;
    size_t end = begin + 1;
    while (end < count && keys[end] >> 32 == pid) ++end;
    if (end - begin > 1) {
      const bool nfs = IsNfsRecord(records_[order_[begin]]);
      for (size_t i = begin + 1; i < end; ++i) {
        if (IsNfsRecord(records_[order_[i]]) != nfs) {
          order_.clear();
          groups_.clear();
          return false;
        }
      }
      SortRun(&order_[begin], &order_[begin] + (end - begin));
    }
    Fold(begin, end);
    begin = end;
  }
  return true;
}

bool ServiceRows::Read() {
  KALO_CURCONN* records = nullptr;
  const int count = KALOCurConnGet(&records);
  // One free releases the records and their texts, whatever happens after.
  block_.reset(records);
  records_ = records;
  order_.clear();
  groups_.clear();
  // An array missing behind a positive count is as unusable as a failed read.
  if (count < 0 || (count > 0 && records == nullptr)) {
    block_.reset();
    records_ = nullptr;
    return false;
  }
  const size_t size = static_cast<size_t>(count);
  if (!SortAndFoldRuns(size)) {
    SortByProcess(size);
    groups_.reserve(size);
    Fold(0, size);
  }
  return true;
}

namespace {

// Two bits of TextMatchState for each text of a record, and whether its description was read as
// ASCII.
enum Mark : unsigned { kWhoMark = 0, kFromMark = 2, kTypeMark = 4, kDescrMark = 6, kTimeMark = 8 };
constexpr uint16_t kDescrAscii = 1u << 10;

uint16_t MarkOf(unsigned state, Mark mark) {
  return static_cast<uint16_t>((state & (kTextMatches | kTextUnread)) << mark);
}

}  // namespace

void ServiceRows::MarkTexts(const char* query, bool query_ascii, std::vector<uint16_t>* marks) const {
  const size_t count = order_.size();
  marks->resize(count);
  // The few type names, each tested once.
  constexpr int kTypeCodes = 32;
  uint16_t type_marks[kTypeCodes];
  for (int code = 0; code < kTypeCodes; ++code) {
    type_marks[code] = MarkOf(TextMatchState(Session::TypeName(code), query, query_ascii), kTypeMark);
  }
  for (size_t i = 0; i < count; ++i) {
    const KALO_CURCONN& record = records_[i];
    const char* who = Str(record.who);
    if (std::strcmp(who, "root") == 0) who = "admin";
    const unsigned descr = TextMatchState(Str(record.descr), query, query_ascii);
    uint16_t mark = MarkOf(TextMatchState(who, query, query_ascii), kWhoMark) |
                    MarkOf(TextMatchState(Str(record.from), query, query_ascii), kFromMark) |
                    MarkOf(descr, kDescrMark) |
                    MarkOf(TextMatchState(Str(record.time), query, query_ascii), kTimeMark);
    if ((descr & kTextAscii) != 0) mark |= kDescrAscii;
    mark |= record.type >= 0 && record.type < kTypeCodes
                ? type_marks[record.type]
                : MarkOf(TextMatchState(Session::TypeName(record.type), query, query_ascii), kTypeMark);
    (*marks)[i] = mark;
  }
}

// A joined description is ", " between its parts, and ASCII upper-casing maps ',' and ' ' to
// themselves, so the upper-cased joined text is the upper-cased parts joined the same way. A match
// that lies in no one part covers a byte of some ", ": its ',' (the query holds a ',') or, missing
// that, only the ' ', where the match must then begin (the query begins with ' '). Any other query
// is in the joined text exactly when it is in one of the parts. Equal parts that the fold writes
// once change nothing. A part that is not ASCII, or a joined text too long for the ASCII path, is
// read whole as before, since the library need not upper-case it part by part.
bool ServiceRows::RowMatches(size_t row, const std::vector<uint16_t>& marks, const char* query,
                             bool query_ascii, std::string* scratch) const {
  const Group& group = groups_[row];
  const unsigned first = marks[order_[group.begin]];
  // A text the library could not upper-case is read again, for its message.
  const auto decide = [&](unsigned state, auto text) {
    if ((state & kTextUnread) != 0) return TextMatchesQuery(text().data, query, query_ascii);
    return (state & kTextMatches) != 0;
  };
  if (decide(first >> kWhoMark, [&] { return who(row); })) return true;
  if (decide(first >> kFromMark, [&] { return from(row); })) return true;
  if (decide(first >> kTypeMark, [&] { return type(row); })) return true;
  if (group.joined == 0) {
    if (decide(first >> kDescrMark, [&] { return descr(row, scratch); })) return true;
  } else {
    const bool may_span = query[0] == ' ' || std::strchr(query, ',') != nullptr;
    bool by_parts = !may_span && group.joined < kUpperBufferSize - 1;
    bool found = false;
    for (uint32_t i = group.begin; i < group.end && by_parts; ++i) {
      const unsigned mark = marks[order_[i]];
      by_parts = (mark & kDescrAscii) != 0;
      found = found || ((mark >> kDescrMark) & kTextMatches) != 0;
    }
    if (by_parts ? found : TextMatchesQuery(descr(row, scratch).data, query, query_ascii)) return true;
  }
  return decide(marks[group.time_record] >> kTimeMark, [&] { return time(row); });
}
