// The report "currentlog.html" as a complete CGI response on standard output: two header lines, the
// empty line, and an HTML document with one table of the five report columns.
#pragma once

#include <cstddef>

#include "methods/listing.h"
#include "kalo/kalo_sys.h"

// Writes the response: the five column titles, then the five cells of each row of rows (null: none)
// in its order, each HTML-escaped straight into the output buffer. bundle gives the document's title
// (empty when null). Titles are not escaped; stdout is flushed at the end.
void WriteCurrentLogReport(const Listing* rows, StringBundle* bundle);
