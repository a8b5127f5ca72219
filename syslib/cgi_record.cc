// Session-file records. Uses json-c only (json_tokener in strict mode with UTF-8 validation, so a line
// that merely resembles JSON is refused, and the whole wrapped text must be consumed, so trailing
// members or garbage are refused too), a tokener of its own for each line: json_tokener_reset leaves
// parts of the last parse's state, which changes how the next line's texts are read. Left out: a line
// with two members of the same key counts as one member, since json-c keeps only the last of them.
#include "cgi_record.h"

#include <json-c/json.h>
#include <string.h>

#include <new>
#include <string>

#include "err.h"

namespace kalosys {

// Far beyond any session line; keeps the tokener's int length safe.
constexpr size_t kMaxLineSize = 1 << 20;

namespace {

// True when the line holds U+0000, as a byte or as a JSON escape. Callers get the record's texts as C
// strings, which would end there: an id cut short names another session's line.
bool HoldsNul(const char* line, size_t size) {
  if (memchr(line, '\0', size) != nullptr) return true;
  for (size_t i = 0; i + 1 < size; ++i) {
    if (line[i] != '\\') continue;
    if (line[i + 1] == 'u' && size - i >= 6 && memcmp(line + i + 2, "0000", 4) == 0) return true;
    ++i;  // the escaped character starts no escape of its own
  }
  return false;
}

}  // namespace

json_object* ParseSessionLine(const char* line, size_t size) {
  if (size > kMaxLineSize || HoldsNul(line, size)) return nullptr;
  std::string text;
  try {
    text.reserve(size + 2);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  text.push_back('{');
  text.append(line, size);
  text.push_back('}');
  json_tokener* tok = json_tokener_new();
  if (tok == nullptr) return nullptr;
  json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
  json_object* record = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
  bool whole =
      json_tokener_get_error(tok) == json_tokener_success && json_tokener_get_parse_end(tok) == text.size();
  json_tokener_free(tok);
  SessionFields fields;
  if (!whole || !GetSessionFields(record, &fields)) {
    json_object_put(record);
    return nullptr;
  }
  return record;
}

bool GetSessionFields(json_object* record, SessionFields* fields) {
  if (!json_object_is_type(record, json_type_object) || json_object_object_length(record) != 1) return false;
  json_object_iter it;
  json_object_object_foreachC(record, it) {
    json_object *user, *client;
    if (!json_object_is_type(it.val, json_type_object) || !json_object_object_get_ex(it.val, "user", &user) ||
        !json_object_object_get_ex(it.val, "client", &client) ||
        !json_object_is_type(user, json_type_string) || !json_object_is_type(client, json_type_string)) {
      return false;
    }
    fields->id = it.key;
    fields->user = json_object_get_string(user);
    fields->client = json_object_get_string(client);
    if (!json_object_object_get_ex(it.val, "login_time", &fields->login_time)) fields->login_time = nullptr;
    if (!json_object_object_get_ex(it.val, "seq", &fields->seq)) fields->seq = nullptr;
    if (!json_object_object_get_ex(it.val, "agent", &fields->agent)) fields->agent = nullptr;
    return true;
  }
  return false;
}

}  // namespace kalosys

extern "C" int KaloCgiJsonRecordInit(json_object** record, const char* line) {
  if (record == nullptr) {
    KALO_FAIL(ORVEX_ERR_INVALID);
    return 0;
  }
  // The caller passes the same handle for every line and releases only the last object.
  json_object_put(*record);
  *record = nullptr;
  if (line == nullptr) {
    KALO_FAIL(ORVEX_ERR_INVALID);
    return 0;
  }
  *record = kalosys::ParseSessionLine(line, strlen(line));
  if (*record == nullptr) {
    KALO_FAIL(ORVEX_ERR_INVALID);
    return 0;
  }
  return 1;
}

extern "C" int KaloCgiJsonRecordParse(json_object* record, const char** from, const char** user,
                                      const char** id, const char** login_time, const char** agent) {
  kalosys::SessionFields fields;
  if (from == nullptr || user == nullptr || id == nullptr || !kalosys::GetSessionFields(record, &fields)) {
    KALO_FAIL(ORVEX_ERR_INVALID);
    return 0;
  }
  // The optional outputs are checked only when asked for: "" when absent, the decimal text of an
  // integer login time, the text of a string agent; any other type is a failure.
  if (login_time != nullptr) {
    if (fields.login_time != nullptr && !json_object_is_type(fields.login_time, json_type_int)) {
      KALO_FAIL(ORVEX_ERR_INVALID);
      return 0;
    }
    *login_time = fields.login_time != nullptr ? json_object_get_string(fields.login_time) : "";
  }
  if (agent != nullptr) {
    if (fields.agent != nullptr && !json_object_is_type(fields.agent, json_type_string)) {
      KALO_FAIL(ORVEX_ERR_INVALID);
      return 0;
    }
    *agent = fields.agent != nullptr ? json_object_get_string(fields.agent) : "";
  }
  *from = fields.client;
  *user = fields.user;
  *id = fields.id;
  return 1;
}
