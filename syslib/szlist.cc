// Text lists and store results for the user database calls. Uses malloc, realloc and free only; the
// list's struct never moves (its item array grows with realloc), although callers must allow that a
// push replaces *list.
#include <stdlib.h>
#include <string.h>

#include "err.h"

// Builds growable arrays of C strings and small result records on the C heap. A list comes from
// ORVEXSzListAlloc, each successful push stores its own copy of the text, and ORVEXSzListFree
// releases the copies, the array and the struct together.
static_assert(offsetof(ORVEX_SZLIST, items) == 24, "items is the seventh word");
static_assert(offsetof(ORVEX_MRESULT, error_code) == 4, "the result is two words");

extern "C" ORVEX_MRESULT* ORVEXMResultAlloc(void) {
  ORVEX_MRESULT* result = static_cast<ORVEX_MRESULT*>(malloc(sizeof(ORVEX_MRESULT)));
  if (result == nullptr) {
    KALO_FAIL(ORVEX_ERR_NOMEM);
    return nullptr;
  }
  // malloc leaves the fields unset; -1 stands for no failing record, since 0 is a valid index.
  result->failed_index = -1;
  result->error_code = ORVEX_ERR_NONE;
  return result;
}

extern "C" void ORVEXMResultFree(ORVEX_MRESULT* result) { free(result); }

extern "C" ORVEX_SZLIST* ORVEXSzListAlloc(int capacity) {
  if (capacity < 0) {
    KALO_FAIL(ORVEX_ERR_INVALID);
    return nullptr;
  }
  // Push grows by doubling, and 0 doubled stays 0, which would leave no slot to write.
  if (capacity == 0) capacity = 1;
  ORVEX_SZLIST* list = static_cast<ORVEX_SZLIST*>(calloc(1, sizeof(ORVEX_SZLIST)));
  char** items = static_cast<char**>(calloc(static_cast<size_t>(capacity), sizeof(char*)));
  if (list == nullptr || items == nullptr) {
    free(list);
    free(items);
    KALO_FAIL(ORVEX_ERR_NOMEM);
    return nullptr;
  }
  list->capacity = capacity;
  list->items = items;
  return list;
}

extern "C" int ORVEXSzListPush(ORVEX_SZLIST** list, const char* text) {
  if (list == nullptr || *list == nullptr || text == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  ORVEX_SZLIST* l = *list;
  if (l->count == l->capacity) {
    // Checked before doubling so the int cannot overflow: 2^28 still passes and becomes 2^29.
    if (l->capacity > (1 << 28)) return KALO_FAIL(ORVEX_ERR_NOMEM);
    int capacity = l->capacity * 2;
    char** items = static_cast<char**>(realloc(l->items, static_cast<size_t>(capacity) * sizeof(char*)));
    // A failed realloc leaves the old array allocated, and l->items still points to it.
    if (items == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
    l->items = items;
    l->capacity = capacity;
  }
  char* copy = strdup(text);
  if (copy == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  l->items[l->count] = copy;
  // The new count is returned, so the first push gives 1.
  return ++l->count;
}

extern "C" void ORVEXSzListFree(ORVEX_SZLIST* list) {
  if (list == nullptr) return;
  for (int i = 0; i < list->count; ++i) free(list->items[i]);
  free(list->items);
  free(list);
}
