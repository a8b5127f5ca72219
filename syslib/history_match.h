// Internal: the history's search, folded as the listing's search folds it: both sides upper-cased by
// the library's Unicode call, ASCII texts by hand as the library would.
#pragma once

#include <string>

namespace kalosys {

class HistoryMatch {
 public:
  // Prepares the search for filter. Returns 0, or -1 with the error set (ORVEX_ERR_INVALID) for a text
  // the listing's search refuses: 4587 bytes or more, or one the library cannot upper-case.
  int Prepare(const std::string& filter);
  // True when one of texts (count of them) holds the filter.
  bool Matches(const char* const* texts, int count);

 private:
  bool TextHolds(const char* text);

  std::string query_;
  bool query_ascii_ = true;
  std::string upper_;
};

}  // namespace kalosys
