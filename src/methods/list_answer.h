// The common ending of "list" and "list_by_user": gather every connection, narrow the rows as the
// method asks, order them as far as the page reaches, and answer the page.
#pragma once

#include <functional>
#include <string>

#include "kalo/kalo_webapi.h"
#include "methods/listing.h"

// The page the client asked for.
struct ListQuery {
  std::string sort_by;
  std::string sort_direction;
  int start = 0;
  int limit = -1;
};

// Gathers the rows, lets narrow keep the method's own (false when it failed: every row is then kept,
// as the filters do), orders and answers ListAnswer; error kErrorFailed when a source or narrow failed.
void AnswerListing(KALO::APIRequest* request, KALO::APIResponse* response, const ListQuery& query,
                   const std::function<bool(Listing*)>& narrow);
