// Writing the report with stdio, so that the bytes of a large report reach stdout in buffered blocks
// rather than one write per piece.
#include "methods/report.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "module/module.h"

namespace {

constexpr const char kReportFileName[] = "currentlog.html";
constexpr const char kTitleKey[] = "log_link_current_conn";

// The bundle's text, looked up afresh for each place it is written.
const char* DocumentTitle(StringBundle* bundle) {
  if (bundle == nullptr) return "";
  try {
    const char* text = bundle->Text(kTitleKey, "");
    return text != nullptr ? text : "";
  } catch (...) {
    return "";
  }
}

// Pops the next text, writes it (escaped when it is a cell) and releases it.
void WriteNext(LogInfoList* queue, bool escape) {
  char* text = LogInfoListPop(queue);
  if (text == nullptr) return;
  if (escape) {
    // A cell that cannot be escaped is left empty: its raw bytes could open markup.
    try {
      const std::string encoded = WebUtils::EncodeHtml(text, false);
      std::fwrite(encoded.data(), 1, encoded.size(), stdout);
    } catch (...) {
    }
  } else {
    std::fputs(text, stdout);
  }
  std::free(text);
}

}  // namespace

void WriteCurrentLogReport(LogInfoList* queue, size_t rows, StringBundle* bundle) {
  std::fputs("Content-Type:application/xxx\r\n", stdout);
  std::printf("Content-Disposition:attachment; filename=\"%s\"\r\n\r\n", kReportFileName);
  std::fputs("<html><head>\n", stdout);
  std::fputs("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8;\">\n", stdout);
  std::fputs("<title>", stdout);
  std::fputs(DocumentTitle(bundle), stdout);
  std::fputs("</title>\n", stdout);
  std::fputs("</head>\n", stdout);
  std::fputs("<body>\n", stdout);
  std::fputs("<center><h2> ", stdout);
  std::fputs(DocumentTitle(bundle), stdout);
  std::fputs(" </h2></center>\n", stdout);
  std::printf("<table border=1 width=95%%>\n");

  std::fputs("<tr>", stdout);
  for (int column = 0; column < kReportColumns; ++column) {
    std::fputs("<th>", stdout);
    WriteNext(queue, false);
    std::fputs("</th>", stdout);
  }
  std::fputs("</tr>\n", stdout);

  for (size_t row = 0; row < rows; ++row) {
    std::fputs("<tr>", stdout);
    for (int column = 0; column < kReportColumns; ++column) {
      std::printf("<td align=\"%s\" >", gColumnAligns[column]);
      WriteNext(queue, true);
      std::fputs("</td>", stdout);
    }
    std::fputs("</tr>", stdout);
  }

  std::fputs("</table></body></html>", stdout);
  std::fflush(stdout);
}
