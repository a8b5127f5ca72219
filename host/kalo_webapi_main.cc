// kalo-webapi: answers one web API call from the command line, for scripts, tests and benchmarks. It
// checks the user against the user database before any module is loaded, runs the call through the
// host core and prints the envelope as one line. A call that changes state leaves its line in the audit
// trail, with the parameters the page's audit line would show.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cli/program.h"
#include "host/api_host.h"
#include "host/audit_params.h"
#include "host/envelope.h"
#include "host/user_rights.h"
#include "host/webapi_args.h"
#include "kalo/call_rules.h"
#include "kalo/kalo_sys_admin.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitErrorAnswer = 1;
constexpr int kExitHostError = 2;

constexpr char kProgram[] = "kalo-webapi";
const kalotools::ProgramInfo kInfo = {
    kProgram,
    "Usage: kalo-webapi [--root DIR] [--modules DIR] --user NAME [--demo] [--session-file PATH]\n"
    "                   api=NAME version=N method=NAME [name=value ...]\n"
    "Answer one web API call as the named user of the user database; print the answer as one line,\n"
    "{\"success\":true,\"data\":...} or {\"success\":false,\"error\":{\"code\":N}}.\n"
    "\n"
    "Arguments:\n"
    "  api=NAME version=N method=NAME\n"
    "                      the call, e.g. api=KALO.Core.CurrentConnection version=1 method=list\n"
    "  name=value          a parameter of the call: JSON when the whole value parses as JSON\n"
    "                      (limit=5, users='[\"bob\"]'), else a text (sort_by=who)\n"
    "\n"
    "Options:\n"
    "  --root DIR          the data root (default: $KALO_ROOT, else /var/lib/kalo)\n"
    "  --modules DIR       the folder of API modules (default: the one beside this program)\n"
    "  --user NAME         the calling user, whose rights come from the user database\n"
    "  --demo              make the call in the host's demonstration mode\n"
    "  --session-file PATH the web server's session file (default: run/sessions of the root)\n"
    "  -h, --help          print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Exit status: 0 a success answer, 1 an error answer or an audit line that cannot be written, 2 usage\n"
    "or host error (unknown user, no data root).\n",
    {"--root", "--modules", "--user", "--session-file"},
};

int Fail(const std::string& message) { return kalotools::Message(kProgram, kExitHostError, message); }

// Fills the caller's rights from the user database. Returns false with the reason in *error.
bool LoadCaller(const kalohost::WebApiArgs& args, kalohost::CallContext* context, std::string* error) {
  switch (kalohost::LookUpRights(args.user, &context->is_admin)) {
    case kalohost::UserRights::kEnabled:
      break;
    case kalohost::UserRights::kDisabled:
      *error = "user is disabled: " + args.user;
      return false;
    case kalohost::UserRights::kNoUser:
      *error = "unknown user " + args.user;
      return false;
    case kalohost::UserRights::kFailed:
      *error = "cannot read the user database (error " + std::to_string(ORVEXErrGet()) + ")";
      return false;
  }
  context->user = args.user;
  context->demo = args.demo;
  context->session_file =
      args.has_session_file ? args.session_file : std::string(KALORootDir()) + "/run/sessions";
  return true;
}

// The audit line of a call that changes state; reading calls and calls no module serves leave none.
// False, told on stderr, when the line could not be written.
bool Audit(const kalohost::WebApiArgs& args, const kalohost::HostResponse& response) {
  if (kalo::IsReadOnlyCall(args.api, args.method)) return true;
  const std::string asked = kalohost::WriteCompactJson(
      kalohost::AuditParams(args.params, kalo::AuditedParams(args.api, args.method)));
  KALO_AUDIT_ENTRY entry = {};
  entry.caller = args.user.c_str();
  entry.client = "local";
  entry.through = "kalo-webapi";
  entry.api = args.api.c_str();
  entry.method = args.method.c_str();
  entry.asked = asked.c_str();
  entry.code = response.output_enabled() ? kalohost::AnswerCode(response) : 0;
  entry.ended = kalo::EndsConnections(args.api, args.method) ? KALOAuditTakeEnded() : -1;
  if (KALOAuditWrite(&entry) == 0) return true;
  const int error = ORVEXErrGet();
  fprintf(stderr, "kalo-webapi: %s %s was answered, but its audit line cannot be written to %s (error %d)\n",
          args.api.c_str(), args.method.c_str(), (std::string(KALORootDir()) + "/var/audit.log").c_str(),
          error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int code = kExitSuccess;
  if (kalotools::AnswerHelpOrVersion(kInfo, argc, argv, &code)) return code;
  kalohost::WebApiArgs args;
  std::string error;
  if (!kalohost::ParseWebApiArgs(argc - 1, argv + 1, &args, &error))
    return kalotools::UsageError(kProgram, error);
  // Before any library call, so that every one of them sees the same root.
  if (args.has_root && setenv("KALO_ROOT", args.root.c_str(), 1) != 0) {
    return Fail("cannot set KALO_ROOT");
  }
  if (!kalotools::DataRootUsable(kProgram, KALORootDir(), kalotools::RootUse::kRead)) return kExitHostError;

  kalohost::CallContext context;
  if (!LoadCaller(args, &context, &error)) return Fail(error);

  std::string folder = args.modules;
  if (!args.has_modules && !kalohost::DefaultModuleFolder(&folder)) {
    return Fail("cannot find the folder of this program");
  }
  kalohost::ApiHost host;
  if (!host.LoadModules(folder)) return Fail("cannot read the module folder " + folder);

  kalohost::HostRequest request(context);
  for (const auto& param : args.params) {
    request.SetParam(param.first, kalohost::ParseParamValue(param.second));
  }
  kalohost::HostResponse response(kalohost::HostResponse::Keep::kText);
  const bool served = host.Find(args.api, args.version, args.method) != nullptr;
  KALOAuditTakeEnded();
  host.Call(args.api, args.version, args.method, &request, &response);
  const bool audited = !served || Audit(args, response);

  if (response.output_enabled()) {
    kalohost::FlushOutput();
    const std::string line = kalohost::FormatEnvelope(response) + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
  }
  kalohost::FlushOutput();
  if (ferror(stdout)) return Fail("cannot write the answer");
  // An action that leaves no audit line must not pass for a clean one; the answer is still printed.
  if (!audited) return kExitErrorAnswer;
  return response.state() == kalohost::HostResponse::State::kError ? kExitErrorAnswer : kExitSuccess;
}
