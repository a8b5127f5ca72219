// The report "currentlog.html" as a complete CGI response on standard output: two header lines, the
// empty line, and an HTML document with one table of the five report columns.
#pragma once

#include <cstddef>

#include "methods/log_info_list.h"
#include "platform/kalo_sys.h"

// Writes the response, taking the five column titles and then five cell texts for each of rows rows
// from queue, in order, and releasing each text once written. A text the queue no longer has is
// written as empty, so the document is always complete. bundle gives the document's title (empty
// when null). Cells are HTML-escaped, titles are not; stdout is flushed at the end.
void WriteCurrentLogReport(LogInfoList* queue, size_t rows, StringBundle* bundle);
