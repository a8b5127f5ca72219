// The logins in progress, bounded in total and per client address, so that a flood of logins (each
// held for the failure delay) never takes every worker that other calls need. The slots live in memory
// that the threads or the forked children serving logins share: a login claims a free slot, publishes
// its address there, then counts the published slots of that address. Since each publishes before it
// counts, of two logins racing for the last place at least one sees the other: the bound is never
// passed (at worst both are refused).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

namespace kalocgi {

class LoginSlots {
 public:
  static constexpr size_t kMaxClientText = 64;

  // Room for total logins at once, at most per_client of one address. shared: the memory is mapped
  // MAP_SHARED, so that children forked afterwards count in it together. Null when it cannot be had.
  static LoginSlots* Make(int total, int per_client, bool shared);

  // Claims a slot for a login from client, owned by owner (nonzero; a child's pid): the slot's index,
  // or -1 when either bound is reached.
  int Enter(const std::string& client, pid_t owner);
  void Leave(int slot);
  // Frees the slots owner still holds (a child that died while serving a login).
  void ReleaseOwner(pid_t owner);
  // The logins in progress now.
  int InProgress() const;

 private:
  struct Slot {
    std::atomic<pid_t> owner;
    std::atomic<int> ready;
    char client[kMaxClientText];
  };
  LoginSlots() = default;

  int total_ = 0;
  int per_client_ = 0;
  Slot* slots_ = nullptr;
};

// A slot held for one login's scope.
class LoginSlot {
 public:
  LoginSlot(LoginSlots* slots, const std::string& client, pid_t owner)
      : slots_(slots), index_(slots != nullptr ? slots->Enter(client, owner) : -1) {}
  ~LoginSlot() {
    if (index_ >= 0) slots_->Leave(index_);
  }
  LoginSlot(const LoginSlot&) = delete;
  LoginSlot& operator=(const LoginSlot&) = delete;
  // True when the login may go on (also when no slots are kept at all).
  bool held() const { return slots_ == nullptr || index_ >= 0; }

 private:
  LoginSlots* const slots_;
  const int index_;
};

}  // namespace kalocgi
