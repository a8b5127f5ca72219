// Orders the connection log by process and folds it on the record block itself. A radix sort on the
// pid makes the processes' runs; each run is then ordered by its own texts (an insertion sort for the
// few rows most processes have, 16-byte handles with the texts' first bytes for a large one such as
// the NFS server's) and folded while its records are still in the cache. The order is total on what a
// row shows, so the log's own order never changes the rows.
#include "sources/service_rows.h"

#include <algorithm>
#include <cstring>

#include "kalo/connlog_rows.h"
#include "session/filters.h"
#include "session/list_sort.h"

namespace {

using kalo_rows::CompareAfterFirst;
using kalo_rows::CompareInProcess;
using kalo_rows::SameProcessRow;
using kalo_rows::Str;

bool IsNfsRecord(const KALO_CURCONN& record) { return kalo_rows::IsNfs(record); }

constexpr uint32_t kNfsMark = 0x80000000u;
// The tie text is whole in the prefix: equal prefixes then mean equal texts.
constexpr uint32_t kWholeMark = 0x40000000u;
constexpr uint32_t kPositionBits = 0x3fffffffu;

struct Item {
  uint32_t pid;        // or, in one process's run, the record's index
  uint32_t position;   // place in the process's run, with the two marks above
  uint64_t prefix[2];  // of the address for an NFS row, else of the description
};

// The text's first 16 bytes as the prefix; true when the text is no longer.
bool SetPrefix(const char* text, Item* item) {
  return kalo_rows::TextPrefix(text, strnlen(text, 17), item->prefix);
}

// Two handles of one process's run: its other rows before its NFS rows, then by the first text's
// prefix, then by the records.
bool ItemBefore(const KALO_CURCONN* records, const Item& a, const Item& b) {
  if ((a.position & kNfsMark) != (b.position & kNfsMark)) return (a.position & kNfsMark) == 0;
  if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
  if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
  const KALO_CURCONN& ra = records[a.pid];
  const KALO_CURCONN& rb = records[b.pid];
  // Equal prefixes of two whole first texts are equal texts.
  const int order = (a.position & kWholeMark) != 0 && (b.position & kWholeMark) != 0
                        ? CompareAfterFirst(ra, rb)
                        : CompareInProcess(ra, rb);
  if (order != 0) return order < 0;
  // Rows equal in all they show: any order gives the same rows.
  return (a.position & kPositionBits) < (b.position & kPositionBits);
}

}  // namespace

TextRef ServiceRows::Ref(const char* text) {
  text = Str(text);
  return {text, std::strlen(text)};
}

TextRef ServiceRows::who(size_t row) const { return Ref(Session::ShownWho(First(row).who)); }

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

// SDKSessionListMerge on the sorted records [begin, end) of order_, which hold whole processes: a row
// joins the group of the first row it shares a process (NFS: and an address) with, unless it has no
// process; its description is added (and its time may win) only where it differs from the one before.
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

// Orders (pid << 32 | index) keys by pid, stably: an LSD radix sort of 11-bit digits, as many as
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

namespace {

// An insertion sort, for the few rows most processes have.
template <typename Less>
void InsertionSort(uint32_t* first, uint32_t* last, Less less) {
  for (uint32_t* next = first + 1; next < last; ++next) {
    const uint32_t index = *next;
    uint32_t* place = next;
    while (place > first && less(index, place[-1])) {
      *place = place[-1];
      --place;
    }
    *place = index;
  }
}

}  // namespace

// Orders the records [first, last) of order_, all of one process, by SDKSessionCmp.
void ServiceRows::SortRun(uint32_t* first, uint32_t* last) const {
  const size_t size = static_cast<size_t>(last - first);
  constexpr size_t kFewRows = 24;
  const auto less = [this](uint32_t a, uint32_t b) { return CompareInProcess(records_[a], records_[b]) < 0; };
  if (size <= kFewRows) {
    InsertionSort(first, last, less);
  } else if (size - 1 > kPositionBits) {
    // The marks take the position's top bits; a run of a billion rows goes without handles.
    std::sort(first, last, less);
  } else {
    SortRunByHandles(first, last);
  }
}

// Handles with the first bytes of the text that orders the run first; the position is the run's own.
void ServiceRows::SortRunByHandles(uint32_t* first, uint32_t* last) const {
  const size_t size = static_cast<size_t>(last - first);
  std::vector<Item> items(size);
  for (size_t i = 0; i < size; ++i) {
    const KALO_CURCONN& record = records_[first[i]];
    const bool nfs = IsNfsRecord(record);
    items[i].pid = first[i];  // the record
    items[i].position = static_cast<uint32_t>(i) | (nfs ? kNfsMark : 0);
    if (SetPrefix(Str(nfs ? record.from : record.descr), &items[i])) items[i].position |= kWholeMark;
  }
  std::sort(items.begin(), items.end(),
            [this](const Item& a, const Item& b) { return ItemBefore(records_, a, b); });
  for (size_t i = 0; i < size; ++i) first[i] = items[i].pid;
}

void ServiceRows::SortAndFold(size_t count) {
  std::vector<uint64_t> keys(count);
  uint32_t pid_bits = 0;
  for (size_t index = 0; index < count; ++index) {
    const uint32_t pid = records_[index].pid;
    pid_bits |= pid;
    keys[index] = static_cast<uint64_t>(pid) << 32 | index;
  }
  SortByPid(&keys, pid_bits);
  order_.resize(count);
  for (size_t i = 0; i < count; ++i) order_[i] = static_cast<uint32_t>(keys[i] & 0xffffffffu);
  groups_.reserve(count / 2 + 16);
  size_t begin = 0;
  while (begin < count) {
    const uint64_t pid = keys[begin] >> 32;
    size_t end = begin + 1;
    while (end < count && keys[end] >> 32 == pid) ++end;
    if (end - begin > 1) SortRun(&order_[begin], &order_[begin] + (end - begin));
    Fold(begin, end);
    begin = end;
  }
}

bool ServiceRows::Read() {
  KALO_CURCONN* records = nullptr;
  const int count = KALOCurConnGet(&records);
  return Take(records, count);
}

bool ServiceRows::Take(KALO_CURCONN* records, int count) {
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
  SortAndFold(static_cast<size_t>(count));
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
    const char* who = Session::ShownWho(record.who);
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
// once change nothing. Where a part is not ASCII the whole joined text is read, however long, since
// the library need not upper-case it part by part.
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
    bool by_parts = !may_span;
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
