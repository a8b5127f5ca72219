// Internal: builds the one malloc block that the log readers hand out, records first and their texts
// after them, so that the caller's single free releases everything.
#pragma once

#include <stddef.h>

#include "kalo/kalo_sys.h"

namespace kalosys {

class RecordBlockBuilder {
 public:
  // A text of a record: its bytes and length (null reads as empty).
  struct Text {
    const char* data;
    size_t size;
  };

  RecordBlockBuilder() = default;
  ~RecordBlockBuilder();
  RecordBlockBuilder(const RecordBlockBuilder&) = delete;
  RecordBlockBuilder& operator=(const RecordBlockBuilder&) = delete;

  // Room for about this many records and text bytes, so that Add rarely grows the block. Returns false
  // with the error set when the memory cannot be had.
  bool Reserve(size_t records, size_t text_bytes);
  // Copies one record. Returns false with the error set when the memory cannot be had.
  bool Add(unsigned int pid, int type, Text time, Text from, Text who, Text descr);
  // Hands the block over: stores it in *records (null for no record) and returns the count, or -1
  // with the error set. The block's size in bytes goes to *size when asked for.
  int Finish(KALO_CURCONN** records, size_t* size = nullptr);

 private:
  bool Grow(size_t records, size_t text_bytes);
  char* Texts() const;
  char* AddText(Text text);

  // [record_capacity_ records][text_capacity_ bytes of texts]; while building, the text fields of the
  // records hold offsets into the text area, which may still move.
  char* block_ = nullptr;
  size_t record_capacity_ = 0;
  size_t text_capacity_ = 0;
  size_t count_ = 0;
  size_t text_size_ = 0;
};

}  // namespace kalosys
