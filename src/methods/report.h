// The report "currentlog.html" as a complete CGI response on standard output: two header lines, the
// empty line, and an HTML document with one table of the five report columns.
#pragma once

#include <cstddef>

#include "kalo/kalo_sys.h"
#include "methods/listing.h"

constexpr int kReportColumns = 5;
// Titles of the report's columns (time, account, client, service, resource), looked up at load time
// (LoadReportColumnTitles) and valid while that bundle lives; the fourth is the fixed "service".
extern const char* gColumnTitles[kReportColumns];
// Alignment of each column's cells.
extern const char* const gColumnAligns[kReportColumns];
// Looks the titles up in bundle; the module's start-up calls it once, before any request.
void LoadReportColumnTitles(StringBundle& bundle);

// Writes the response: the five column titles, then the five cells of each row of rows (null: none)
// in its order, each HTML-escaped straight into the output buffer. bundle gives the document's title
// (empty when null). Titles are not escaped; stdout is flushed at the end.
void WriteCurrentLogReport(const Listing* rows, StringBundle* bundle);
