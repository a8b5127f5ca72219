// The web login log: the sessions of the web server's session file as connection records. Uses the
// state-file reader (no link, no FIFO, a bounded read) and the session-line parser shared with the
// record reader, so a line is judged here as the session store judges it; lines in the plain form the
// host writes are read by the plain reader, in one pass without json-c. No lock is taken: the file
// is replaced by rename when it changes, so the read sees one version whole. Every line must be a
// record, an empty line included (it is no valid record for the record reader either); only the text
// after the last line end, when empty, is no line. Within a record, "login_time" and "seq" must be
// integers (seq 0 to 4294967295) and "agent" a string when present; absent ones read as an empty time,
// 0 and an empty agent.
#include <json-c/json.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "cgi_record.h"
#include "err.h"
#include "file_io.h"
#include "record_block.h"
#include "session_line.h"
#include "time_text.h"

namespace {

using kalosys::RecordBlockBuilder;

// The record of a plain line: the same checks on the same values as the json-c reader's below.
int AddPlainLine(const kalosys::PlainSessionLine& f, RecordBlockBuilder* builder) {
  char time_text[kalosys::kTimeTextSize] = "";
  if (f.has_login_time && kalosys::FormatLocalTime(static_cast<time_t>(f.login_time), time_text) != 0) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  if (f.has_seq && (f.seq < 0 || f.seq > UINT_MAX)) return KALO_FAIL(ORVEX_ERR_INVALID);
  // A time text, when there is one, is always of the same length.
  const size_t time_size = f.has_login_time ? kalosys::kTimeTextSize - 1 : 0;
  const bool added = builder->Add(static_cast<unsigned int>(f.seq), KALO_CONN_HTTP, {time_text, time_size},
                                  {f.client.data(), f.client.size()}, {f.user.data(), f.user.size()},
                                  {f.agent.data(), f.agent.size()});
  return added ? 0 : -1;
}

// Adds the record of one line to builder. Returns 0, or -1 when the line is no valid record.
int AddLine(const char* line, size_t size, kalosys::PlainSessionLineReader* plain,
            RecordBlockBuilder* builder) {
  kalosys::PlainSessionLine fields;
  if (plain->Read(line, size, &fields)) return AddPlainLine(fields, builder);
  json_object* record = kalosys::ParseSessionLine(line, size);
  kalosys::SessionFields f;
  if (record == nullptr || !kalosys::GetSessionFields(record, &f)) {
    json_object_put(record);
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  char time_text[kalosys::kTimeTextSize] = "";
  unsigned int seq = 0;
  bool ok = true;
  if (f.login_time != nullptr) {
    ok = json_object_is_type(f.login_time, json_type_int) &&
         kalosys::FormatLocalTime(static_cast<time_t>(json_object_get_int64(f.login_time)), time_text) == 0;
  }
  if (ok && f.seq != nullptr) {
    int64_t value = json_object_get_int64(f.seq);
    ok = json_object_is_type(f.seq, json_type_int) && value >= 0 && value <= UINT_MAX;
    seq = static_cast<unsigned int>(value);
  }
  if (ok && f.agent != nullptr) ok = json_object_is_type(f.agent, json_type_string);
  if (!ok) {
    json_object_put(record);
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  const char* agent = f.agent != nullptr ? json_object_get_string(f.agent) : "";
  bool added = builder->Add(seq, KALO_CONN_HTTP, {time_text, strlen(time_text)}, {f.client, strlen(f.client)},
                            {f.user, strlen(f.user)}, {agent, strlen(agent)});
  json_object_put(record);
  return added ? 0 : -1;
}

int ReadLog(const char* path, KALO_CURCONN** records) {
  std::string content;
  int read = kalosys::ReadStateFile(path, &content);
  if (read <= 0) return read;
  RecordBlockBuilder builder;
  // One record a line: reserved whole, so the block never moves its texts while it grows.
  size_t lines = 1;
  for (const char* p = content.data();
       (p = static_cast<const char*>(memchr(p, '\n', content.data() + content.size() - p))) != nullptr; ++p) {
    ++lines;
  }
  if (!builder.Reserve(lines, content.size())) return -1;
  kalosys::PlainSessionLineReader plain;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    if (AddLine(content.data() + start, end - start, &plain, &builder) != 0) return -1;
    start = end + 1;
  }
  return builder.Finish(records);
}

}  // namespace

extern "C" int KALOCgiLoginUserCurrentLog(const char* path, KALO_CURCONN** records) {
  if (records == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  *records = nullptr;
  if (path == nullptr || path[0] == '\0') return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&] { return ReadLog(path, records); });
}
