// Writing the report through one 64 KiB buffer of its own handed to stdio whole, so that a large
// report costs a few large writes rather than a stdio call per piece; the bytes are the same. Cells go
// from the rows straight into the buffer: a cell of plain ASCII with nothing to escape is the same
// bytes escaped, and only the others are handed to the library's escaping.
#include "methods/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "session/order.h"

namespace {

constexpr const char kReportFileName[] = "currentlog.html";
constexpr const char kTitleKey[] = "log_link_current_conn";
constexpr size_t kOutputBufferSize = 64 * 1024;

// Collects the report's bytes and passes them on to stdout in full buffers.
class ReportOutput {
 public:
  ReportOutput() : buffer_(static_cast<char*>(std::malloc(kOutputBufferSize))) {}
  ~ReportOutput() {
    Flush();
    std::free(buffer_);
  }
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  void Put(const char* text, size_t size) {
    // Without a buffer of its own every piece goes to stdio directly.
    if (buffer_ == nullptr || size >= kOutputBufferSize) {
      Flush();
      std::fwrite(text, 1, size, stdout);
      return;
    }
    if (size > kOutputBufferSize - used_) Flush();
    std::memcpy(buffer_ + used_, text, size);
    used_ += size;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(const std::string& text) { Put(text.data(), text.size()); }
  // WebUtils::EncodeHtml(text, false); a cell that cannot be escaped is left empty, since its raw bytes
  // could open markup.
  void PutEscaped(const TextRef& text) {
    for (size_t i = 0; i < text.size; ++i) {
      const unsigned char c = static_cast<unsigned char>(text.data[i]);
      if (c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\0') {
        try {
          Put(WebUtils::EncodeHtml(std::string(text.data, text.size), false));
        } catch (...) {
        }
        return;
      }
    }
    Put(text.data, text.size);
  }

  void Flush() {
    if (used_ > 0) std::fwrite(buffer_, 1, used_, stdout);
    used_ = 0;
  }

 private:
  char* buffer_;
  size_t used_ = 0;
};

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

// The row keys of the report's columns, in column order.
constexpr int kColumnKeys[kReportColumns] = {Session::Compare::kTime, Session::Compare::kWho,
                                             Session::Compare::kFrom, Session::Compare::kType,
                                             Session::Compare::kDescr};

}  // namespace

const char* gColumnTitles[kReportColumns] = {nullptr, nullptr, nullptr, "service", nullptr};
const char* const gColumnAligns[kReportColumns] = {"left", "left", "left", "left", "left"};

void LoadReportColumnTitles(StringBundle& bundle) {
  gColumnTitles[0] = bundle.Text("log_time", "");
  gColumnTitles[1] = bundle.Text("log_account", "");
  gColumnTitles[2] = bundle.Text("log_client", "");
  gColumnTitles[4] = bundle.Text("log_resource", "");
}

void WriteCurrentLogReport(const Listing* rows, StringBundle* bundle) {
  {
    ReportOutput out;
    out.Put("Content-Type:application/xxx\r\n");
    out.Put("Content-Disposition:attachment; filename=\"");
    out.Put(kReportFileName);
    out.Put("\"\r\n");
    // The report lists users and their addresses: no cache keeps a copy, as for the host's answers.
    out.Put("Cache-Control: no-store\r\n\r\n");
    out.Put("<html><head>\n");
    out.Put("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8;\">\n");
    out.Put("<title>");
    out.Put(DocumentTitle(bundle));
    out.Put("</title>\n");
    out.Put("</head>\n");
    out.Put("<body>\n");
    out.Put("<center><h2> ");
    out.Put(DocumentTitle(bundle));
    out.Put(" </h2></center>\n");
    // What printf makes of "<table border=1 width=95%%>\n".
    out.Put("<table border=1 width=95%>\n");

    out.Put("<tr>");
    for (int column = 0; column < kReportColumns; ++column) {
      out.Put("<th>");
      out.Put(gColumnTitles[column] != nullptr ? gColumnTitles[column] : "");
      out.Put("</th>");
    }
    out.Put("</tr>\n");

    std::string scratch;
    const size_t count = rows != nullptr ? rows->size() : 0;
    for (size_t row = 0; row < count; ++row) {
      out.Put("<tr>");
      for (int column = 0; column < kReportColumns; ++column) {
        // "<td align=\"%s\" >" with the column's alignment.
        out.Put("<td align=\"");
        out.Put(gColumnAligns[column]);
        out.Put("\" >");
        out.PutEscaped(rows->Text(row, kColumnKeys[column], &scratch));
        out.Put("</td>");
      }
      out.Put("</tr>");
    }

    out.Put("</table></body></html>");
  }
  std::fflush(stdout);
}
