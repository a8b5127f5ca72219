// The report's queue of texts. Plain malloc and free, so that running out of memory is an answer the
// caller can act on rather than an exception in the middle of a response.
#include "methods/log_info_list.h"

#include <cstdlib>
#include <cstring>

#include "module/log.h"

namespace {

bool IsDamaged(const LogInfoList* list) { return (list->head == nullptr) != (list->tail == nullptr); }

}  // namespace

LogInfoList* LogInfoListAppend(LogInfoList* list, const char* text) {
  if (list == nullptr) {
    KALO_LOG("While download the log informaition list is not initialized .");
    return nullptr;
  }
  if (IsDamaged(list)) {
    KALO_LOG("Error happened in log info list .");
    return nullptr;
  }
  if (text == nullptr) text = "";
  const size_t size = std::strlen(text) + 1;
  LogInfoEntry* entry = static_cast<LogInfoEntry*>(std::malloc(sizeof(LogInfoEntry)));
  char* copy = static_cast<char*>(std::malloc(size));
  if (entry == nullptr || copy == nullptr) {
    std::free(entry);
    std::free(copy);
    return nullptr;
  }
  std::memcpy(copy, text, size);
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
    KALO_LOG("Error happened in log info list .");
    return nullptr;
  }
  LogInfoEntry* entry = list->head;
  if (entry == nullptr) return nullptr;
  list->head = entry->next;
  if (list->head == nullptr) list->tail = nullptr;
  char* text = entry->text;
  std::free(entry);
  return text;
}

void LogInfoListClear(LogInfoList* list) {
  if (list == nullptr) return;
  // Walk from the head rather than popping, so that a damaged list is released as far as it reaches.
  LogInfoEntry* entry = list->head != nullptr ? list->head : list->tail;
  while (entry != nullptr) {
    LogInfoEntry* next = entry->next;
    std::free(entry->text);
    std::free(entry);
    entry = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
}
