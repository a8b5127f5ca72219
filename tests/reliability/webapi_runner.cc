// The envelope is the one line kalo-webapi prints; the report of "download" is no envelope.
#include "webapi_runner.h"

#include <json/reader.h>

#include <memory>

#include "programs.h"

namespace kalorel {

// Runs kalo-webapi once and reads the JSON it prints. RunWebapi fills run, json and envelope
// together, and code() then sorts the reply by its boolean success member; output that is no JSON,
// or an object without that boolean, gives -1.
int WebapiReply::code() const {
  if (!json || !envelope.isObject() || !envelope["success"].isBool()) return -1;
  if (envelope["success"].asBool()) return 0;
  const Json::Value& code = envelope["error"]["code"];
  return code.isInt() ? code.asInt() : -1;
}

WebapiReply RunWebapi(const std::string& root, const std::string& user, const std::string& method,
                      const std::vector<std::string>& params, const std::vector<kalotest::EnvChange>& env) {
  const std::vector<std::string> argv = kalotest::WebapiArgv(root, user, method, params);
  kalotest::RunOptions options;
  options.env = env;
  options.env.push_back({"KALO_ROOT", root});
  options.timeout_seconds = 90;
  WebapiReply reply;
  reply.run = kalotest::RunProgram(argv, options);
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  const std::string& out = reply.run.out;
  // The parser's error text is dropped: json stays false and Describe() still tells how the run
  // went.
  reply.json = reader->parse(out.data(), out.data() + out.size(), &reply.envelope, &errors);
  return reply;
}

}  // namespace kalorel
