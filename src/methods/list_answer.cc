// The common ending of the listing methods; see list_answer.h.
#include "methods/list_answer.h"

#include "methods/guard.h"
#include "methods/page.h"
#include "session/order.h"
#include "session/session.h"

void AnswerListing(KALO::APIRequest* request, KALO::APIResponse* response, const ListQuery& query,
                   const std::function<bool(Listing*)>& narrow) {
  Listing rows;
  bool ok = rows.Gather(request);
  // narrow stands left of && so that it runs even after a failed gather.
  ok = narrow(&rows) && ok;
  // The size is read after narrowing, because the page's end depends on the rows that are left.
  rows.Order(Session::Compare::FromRequest(query.sort_by, query.sort_direction),
             PageOf(rows.size(), query.start, query.limit).end);

  // A failure answers only the error, even when one source did give rows.
  if (!ok) {
    response->SetError(kErrorFailed, Json::Value());
  } else if (response->TakesText()) {
    response->SetSuccessText(ListAnswerText(rows, query.start, query.limit));
  } else {
    response->SetSuccess(ListAnswer(rows, query.start, query.limit));
  }
}
