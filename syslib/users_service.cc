// The user database through the root service: the verbs users and set_disabled, with the calling
// thread's session. A user of the answer is taken only when it is an object with a name that fits a
// record and the flags; a name that the database could never hold is not asked for.
#include "users_service.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "err.h"
#include "root_service_ask.h"
#include "utf8.h"

namespace {

using kalosys::JsonHeld;

bool Flag(json_object* user, const char* name, int* flag) {
  json_object* member = nullptr;
  if (!json_object_object_get_ex(user, name, &member)) return false;
  if (!json_object_is_type(member, json_type_boolean) && !json_object_is_type(member, json_type_int))
    return false;
  *flag = json_object_get_boolean(member) ? 1 : 0;
  return true;
}

// Fills *record from one user of the answer; false when it is no such user.
bool ReadUser(json_object* user, KALO_USER* record) {
  json_object* name = nullptr;
  if (!json_object_is_type(user, json_type_object) || !json_object_object_get_ex(user, "name", &name) ||
      !json_object_is_type(name, json_type_string)) {
    return false;
  }
  const size_t length = static_cast<size_t>(json_object_get_string_len(name));
  if (length == 0 || length > KALO_USER_NAME_MAX || strlen(json_object_get_string(name)) != length)
    return false;
  memset(record, 0, sizeof(*record));
  if (!Flag(user, "admin", &record->is_admin) || !Flag(user, "disabled", &record->disabled)) return false;
  memcpy(record->name, json_object_get_string(name), length);
  return true;
}

// The users array of an answer, or null.
json_object* UsersOf(json_object* answer) {
  json_object* users = nullptr;
  if (!json_object_object_get_ex(answer, "users", &users) || !json_object_is_type(users, json_type_array)) {
    return nullptr;
  }
  return users;
}

// The database holds only names of 1 to KALO_USER_NAME_MAX bytes of UTF-8 without control characters.
bool CouldBeStored(const char* name) {
  const size_t length = strlen(name);
  if (length == 0 || length > KALO_USER_NAME_MAX || !kalosys::IsValidUtf8(name, length)) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f || c == '/') return false;
  }
  return true;
}

}  // namespace

namespace kalosys {

int ServiceUserGet(const char* name, KALO_USER** record) {
  if (!CouldBeStored(name)) return 0;
  JsonHeld request(json_object_new_object());
  json_object* names = json_object_new_array();
  if (request.object == nullptr || names == nullptr) {
    json_object_put(names);
    return KALO_FAIL(ORVEX_ERR_NOMEM);
  }
  json_object_object_add(request.object, "names", names);
  json_object_array_add(names, json_object_new_string(name));
  JsonHeld answer;
  if (AskRootService("users", request.object, &answer) != 0) return -1;
  json_object* users = UsersOf(answer.object);
  if (users == nullptr || json_object_array_length(users) != 1) return KALO_FAIL(ORVEX_ERR_INVALID);
  json_object* user = json_object_array_get_idx(users, 0);
  if (user == nullptr) return 0;
  KALO_USER* got = static_cast<KALO_USER*>(malloc(sizeof(KALO_USER)));
  if (got == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  if (!ReadUser(user, got) || strcmp(got->name, name) != 0) {
    free(got);
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  *record = got;
  return 0;
}

int ServiceUserSet(char** names, KALO_USER** records, int count) {
  JsonHeld request(json_object_new_object());
  json_object* users = json_object_new_array();
  if (request.object == nullptr || users == nullptr) {
    json_object_put(users);
    return KALO_FAIL(ORVEX_ERR_NOMEM);
  }
  json_object_object_add(request.object, "users", users);
  for (int i = 0; i < count; ++i) {
    json_object* user = json_object_new_object();
    if (user == nullptr || json_object_array_add(users, user) != 0) return KALO_FAIL(ORVEX_ERR_NOMEM);
    json_object_object_add(user, "name", json_object_new_string(names[i]));
    json_object_object_add(user, "disabled", json_object_new_boolean(records[i]->disabled != 0));
  }
  JsonHeld answer;
  return AskRootService("set_disabled", request.object, &answer);
}

int ServiceUserEnum(void (*fn)(const KALO_USER* user, void* arg), void* arg) {
  JsonHeld request(json_object_new_object());
  if (request.object == nullptr) return KALO_FAIL(ORVEX_ERR_NOMEM);
  JsonHeld answer;
  if (AskRootService("users", request.object, &answer) != 0) return -1;
  json_object* list = UsersOf(answer.object);
  if (list == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  // Read whole first, so a broken answer hands out no user at all.
  std::vector<KALO_USER> users(json_object_array_length(list));
  for (size_t i = 0; i < users.size(); ++i) {
    if (!ReadUser(json_object_array_get_idx(list, i), &users[i])) return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  for (const KALO_USER& user : users) fn(&user, arg);
  return static_cast<int>(users.size());
}

}  // namespace kalosys
