// Reading nfs-ganesha's clients and exports over D-Bus (sd-bus). Ganesha owns org.ganesha.nfsd on the
// system bus while it runs and answers only root there; where no bus runs, or no ganesha owns its name,
// its source is absent, so the feeder needs no setting to be on wherever ganesha is.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "feed.h"
#include "ganesha_feed.h"

typedef struct sd_bus sd_bus;

namespace kalosync {

enum class GaneshaRead { kRead, kAbsent, kFailed };

// One connection to the bus, made on first use and again after a failure.
class GaneshaBus {
 public:
  // address: a D-Bus address, or empty for the system bus.
  explicit GaneshaBus(std::string address) : address_(std::move(address)) {}
  ~GaneshaBus();
  GaneshaBus(const GaneshaBus&) = delete;
  GaneshaBus& operator=(const GaneshaBus&) = delete;

  // Asks ganesha for its clients and exports. On kFailed *error says why.
  GaneshaRead Read(GaneshaState* state, std::string* error);

 private:
  bool Connect(std::string* error, bool* absent);
  void Close();

  std::string address_;
  sd_bus* bus_ = nullptr;
};

// The feeder: one read with a bus of its own, rows of the clients not idle past idle_seconds (see
// GaneshaRows for first_seen, which may be null), and the details of those clients in *details.
FeedResult ReadGaneshaClients(const std::string& bus_address, long long idle_seconds,
                              std::map<std::string, time_t>* first_seen,
                              std::vector<NfsClientDetails>* details);

}  // namespace kalosync
