// The queue of texts. Plain malloc and free, so that running out of memory is an answer the
// caller can act on rather than an exception in the middle of a response. Each entry lives in the
// block of its own text, behind it: one allocation per text instead of two, and the free of a popped
// text releases its entry with it.
#include "log_info_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/log.h"

namespace {

bool IsDamaged(const LogInfoList* list) { return (list->head == nullptr) != (list->tail == nullptr); }

// Where the entry starts in a block whose text (NUL included) is size bytes long.
size_t EntryOffset(size_t size) {
  const size_t align = alignof(LogInfoEntry);
  return (size + align - 1) / align * align;
}

}  // namespace

LogInfoList* LogInfoListAppend(LogInfoList* list, const char* text) {
  if (list == nullptr) {
    // A fixed text, kept word for word.
    KALO_LOG("While download the log informaition list is not initialized .");
    return nullptr;
  }
  if (IsDamaged(list)) {
    // A fixed text, kept word for word.
    KALO_LOG("Error happened in log info list .");
    return nullptr;
  }
  if (text == nullptr) text = "";
  const size_t size = std::strlen(text) + 1;
  if (size > SIZE_MAX - sizeof(LogInfoEntry) - alignof(LogInfoEntry)) return nullptr;
  const size_t offset = EntryOffset(size);
  char* copy = static_cast<char*>(std::malloc(offset + sizeof(LogInfoEntry)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, size);
  LogInfoEntry* entry = new (copy + offset) LogInfoEntry;
  entry->text = copy;
  entry->next = nullptr;
  if (list->tail == nullptr) {
    list->head = entry;
  } else {
    list->tail->next = entry;
  }
  list->tail = entry;
  return list;
}

char* LogInfoListPop(LogInfoList* list) {
  if (list == nullptr) return nullptr;
  if (IsDamaged(list)) {
    // A fixed text, kept word for word.
    KALO_LOG("Error happened in log info list .");
    return nullptr;
  }
  LogInfoEntry* entry = list->head;
  if (entry == nullptr) return nullptr;
  list->head = entry->next;
  if (list->head == nullptr) list->tail = nullptr;
  // The entry goes with its text's block, which now belongs to the caller.
  return entry->text;
}

void LogInfoListClear(LogInfoList* list) {
  if (list == nullptr) return;
  // Walk from the head rather than popping, so that a damaged list is released as far as it reaches.
  LogInfoEntry* entry = list->head != nullptr ? list->head : list->tail;
  while (entry != nullptr) {
    LogInfoEntry* next = entry->next;
    std::free(entry->text);  // the entry with it
    entry = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
}
