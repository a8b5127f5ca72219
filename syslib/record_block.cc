// The one-block record array. Uses malloc, realloc and memmove: records and texts are written straight
// into the block that the caller gets, which grows by doubling (for large blocks glibc's realloc remaps
// pages rather than copying), so there is no allocation per record and no second copy of the texts
// except closing the gap between the two areas at the end.
#include "record_block.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "err.h"

namespace kalosys {

namespace {

constexpr size_t kRecordSize = sizeof(KALO_CURCONN);

// NOLINTNEXTLINE(performance-no-int-to-ptr): until the texts have their final place, the fields hold offsets
char* AsOffset(size_t offset) { return reinterpret_cast<char*>(static_cast<uintptr_t>(offset)); }
size_t FromOffset(const char* field) { return static_cast<size_t>(reinterpret_cast<uintptr_t>(field)); }

}  // namespace

RecordBlockBuilder::~RecordBlockBuilder() { free(block_); }

char* RecordBlockBuilder::Texts() const { return block_ + record_capacity_ * kRecordSize; }

bool RecordBlockBuilder::Grow(size_t records, size_t text_bytes) {
  if (records > (SIZE_MAX / 2) / kRecordSize || text_bytes > SIZE_MAX / 2) {
    KALO_FAIL(ORVEX_ERR_NOMEM);
    return false;
  }
  char* block = static_cast<char*>(realloc(block_, records * kRecordSize + text_bytes));
  if (block == nullptr) {
    KALO_FAIL(ORVEX_ERR_NOMEM);
    return false;
  }
  if (records != record_capacity_) {
    memmove(block + records * kRecordSize, block + record_capacity_ * kRecordSize, text_size_);
  }
  block_ = block;
  record_capacity_ = records;
  text_capacity_ = text_bytes;
  return true;
}

bool RecordBlockBuilder::Reserve(size_t records, size_t text_bytes) {
  if (records <= record_capacity_ && text_bytes <= text_capacity_) return true;
  return Grow(records > record_capacity_ ? records : record_capacity_,
              text_bytes > text_capacity_ ? text_bytes : text_capacity_);
}

char* RecordBlockBuilder::AddText(Text text) {
  size_t offset = text_size_;
  char* dest = Texts() + offset;
  if (text.data != nullptr && text.size > 0) memcpy(dest, text.data, text.size);
  dest[text.size] = '\0';
  text_size_ += text.size + 1;
  return AsOffset(offset);
}

bool RecordBlockBuilder::Add(unsigned int pid, int type, Text time, Text from, Text who, Text descr) {
  if (time.data == nullptr) time.size = 0;
  if (from.data == nullptr) from.size = 0;
  if (who.data == nullptr) who.size = 0;
  if (descr.data == nullptr) descr.size = 0;
  if (count_ >= INT_MAX) {
    KALO_FAIL(ORVEX_ERR_NOMEM);
    return false;
  }
  size_t need = time.size + from.size + who.size + descr.size + 4;
  size_t records =
      count_ < record_capacity_ ? record_capacity_ : (record_capacity_ < 16 ? 16 : record_capacity_ * 2);
  size_t texts = text_capacity_;
  if (need > text_capacity_ - text_size_) {
    texts = text_capacity_ * 2 > text_size_ + need ? text_capacity_ * 2 : text_size_ + need + 1024;
  }
  if ((records != record_capacity_ || texts != text_capacity_) && !Grow(records, texts)) return false;
  KALO_CURCONN* record = reinterpret_cast<KALO_CURCONN*>(block_) + count_;
  record->pid = pid;
  record->type = type;
  record->time = AddText(time);
  record->from = AddText(from);
  record->who = AddText(who);
  record->descr = AddText(descr);
  ++count_;
  return true;
}

int RecordBlockBuilder::Finish(KALO_CURCONN** records, size_t* size_out) {
  *records = nullptr;
  if (size_out != nullptr) *size_out = 0;
  if (count_ == 0) return 0;
  // Close the gap behind the last record, so the block holds just the records and their texts.
  char* texts = block_ + count_ * kRecordSize;
  if (record_capacity_ != count_) memmove(texts, Texts(), text_size_);
  size_t size = count_ * kRecordSize + text_size_;
  char* block = static_cast<char*>(realloc(block_, size));
  if (block != nullptr) block_ = block;  // a shrink that fails leaves the larger block, still valid
  texts = block_ + count_ * kRecordSize;
  KALO_CURCONN* out = reinterpret_cast<KALO_CURCONN*>(block_);
  for (size_t i = 0; i < count_; ++i) {
    out[i].time = texts + FromOffset(out[i].time);
    out[i].from = texts + FromOffset(out[i].from);
    out[i].who = texts + FromOffset(out[i].who);
    out[i].descr = texts + FromOffset(out[i].descr);
  }
  int count = static_cast<int>(count_);
  if (size_out != nullptr) *size_out = size;
  block_ = nullptr;
  count_ = record_capacity_ = text_capacity_ = text_size_ = 0;
  *records = out;
  return count;
}

}  // namespace kalosys
