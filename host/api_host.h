// The core of the web API host, shared by its front ends (the kalo-webapi command line and the CGI
// program). A front end answers one call in five steps:
//
//   1. Check the caller and fill a CallContext (user, admin flag, demo flag, session file path).
//   2. ApiHost host; host.LoadModules(folder): every libwebapi-*.so of the folder; a broken module is
//      logged and skipped.
//   3. HostRequest request(context); request.SetParam(name, ParseParamValue(text)) for each parameter.
//   4. HostResponse response; host.Call(api, version, method, &request, &response): never throws;
//      an unknown method is answered with error 101, a handler that throws or sets no answer with 100.
//   5. If response.output_enabled(), write FormatEnvelope(response) with the front end's own framing
//      (a line end, or CGI headers); otherwise the handler's own output is the whole answer. Either
//      way, FlushOutput() before exiting, since handlers may write with stdio or iostreams.
#pragma once

#include <string>

#include "host/envelope.h"
#include "host/host_request.h"
#include "host/host_response.h"
#include "host/module_loader.h"
#include "host/param_value.h"
#include "kalo/answer_codes.h"
#include "kalo/kalo_webapi.h"

namespace kalohost {

// The host's own error codes; handlers use their own codes beside these.
using KALO::kErrorInternal;
using KALO::kErrorNoSuchMethod;

// What became of one call.
enum class CallOutcome {
  kAnswered,      // the handler ran and set its answer (or switched output off)
  kNoSuchMethod,  // answered with kErrorNoSuchMethod
  kFailed,        // the handler threw or set no answer; answered with kErrorInternal
};

class ApiHost {
 public:
  // Loads the modules of folder. Returns false when the folder cannot be read.
  bool LoadModules(const std::string& folder) { return loader_.LoadFolder(folder); }
  const ModuleLoader& loader() const { return loader_; }

  // The handler serving api, version and method, or null.
  KALO::APIHandler Find(const std::string& api, int version, const std::string& method) const;

  // Runs the method's handler with the two objects, turning every exception into an answer.
  CallOutcome Call(const std::string& api, int version, const std::string& method, HostRequest* request,
                   HostResponse* response) const;

 private:
  ModuleLoader loader_;
};

// Runs a handler so that nothing escapes it: an exception, or a return with no answer while output is
// still on, leaves error kErrorInternal on the response. Returns false in those cases.
bool RunHandler(KALO::APIHandler handler, KALO::APIRequest* request, HostResponse* response);

// Flushes both stdio's and iostreams' standard output.
void FlushOutput();

}  // namespace kalohost
