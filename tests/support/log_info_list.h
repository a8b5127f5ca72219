// A queue of text copies, taken out in the order they were put in. The report writes its cells straight
// from the rows; the tests keep this as the queue's rules.
#pragma once

// One queued text, a copy that the entry owns until it is popped. The entry is kept in the text's own
// allocation, so popping hands the caller one block whose free releases both.
struct LogInfoEntry {
  char* text;
  LogInfoEntry* next;
};

// A first-in, first-out list. Both ends are null when it is empty and both are set when it is not;
// one of them set alone means the list is damaged. Start one as {nullptr, nullptr}.
struct LogInfoList {
  LogInfoEntry* tail;
  LogInfoEntry* head;
};

// Copies text (a null text as the empty text) into a new entry at the tail. Returns list, or null when
// list is null, damaged or the copy cannot be made; the text is then not kept.
LogInfoList* LogInfoListAppend(LogInfoList* list, const char* text);

// Takes the head entry off and returns its text, which the caller releases with free. Null for a null,
// empty or damaged list.
char* LogInfoListPop(LogInfoList* list);

// Releases every entry left in the list, damaged or not, and leaves it empty.
void LogInfoListClear(LogInfoList* list);
