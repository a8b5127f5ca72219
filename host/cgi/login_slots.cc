// Slots in one mmap'd block (anonymous; MAP_SHARED when children share it), never unmapped: the slots
// outlive every login of the process. std::atomic<int> is lock-free here and so works across processes.
#include "host/cgi/login_slots.h"

#include <string.h>
#include <sys/mman.h>

#include <new>

namespace kalocgi {

LoginSlots* LoginSlots::Make(int total, int per_client, bool shared) {
  // An atomic that fell back on a lock could keep that lock in each process's own memory, where it
  // would not exclude the others.
  static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                "the slots are shared between processes");
  if (total < 1 || per_client < 1) return nullptr;
  const size_t size = sizeof(LoginSlots) + sizeof(Slot) * static_cast<size_t>(total);
  void* memory =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  LoginSlots* slots = new (memory) LoginSlots();
  slots->total_ = total;
  slots->per_client_ = per_client;
  // The slot array follows the header in the same mapping, so forked children inherit this pointer
  // at an address valid for them too.
  slots->slots_ = reinterpret_cast<Slot*>(static_cast<char*>(memory) + sizeof(LoginSlots));
  for (int i = 0; i < total; ++i) {
    Slot* slot = new (&slots->slots_[i]) Slot();
    slot->owner.store(0);
    slot->ready.store(0);
  }
  return slots;
}

int LoginSlots::Enter(const std::string& client, pid_t owner) {
  // Leaves room for the closing NUL; addresses alike in their first 63 bytes count as one client.
  const std::string key = client.substr(0, kMaxClientText - 1);
  int index = -1;
  for (int i = 0; i < total_ && index < 0; ++i) {
    // Reset for each slot, because a failed exchange overwrites it with the owner it found.
    pid_t free_owner = 0;
    if (slots_[i].owner.compare_exchange_strong(free_owner, owner)) index = i;
  }
  if (index < 0) return -1;
  Slot& mine = slots_[index];
  memset(mine.client, 0, sizeof mine.client);
  memcpy(mine.client, key.data(), key.size());
  mine.ready.store(1);  // sequentially consistent: published before the count below reads the others
  int same = 0;
  for (int i = 0; i < total_; ++i) {
    if (slots_[i].ready.load() == 1 && strncmp(slots_[i].client, mine.client, kMaxClientText) == 0) ++same;
  }
  // The count includes this login's own slot: with per_client_ 2, a third login counts 3 and gives
  // its slot back.
  if (same > per_client_) {
    Leave(index);
    return -1;
  }
  return index;
}

// ready is cleared before owner: the other way round, a new login could claim and publish the
// slot, then have its ready wiped here. An index of -1 is ignored.
void LoginSlots::Leave(int slot) {
  if (slot < 0 || slot >= total_) return;
  slots_[slot].ready.store(0);
  slots_[slot].owner.store(0);
}

// Goes by owner, not ready, so a slot claimed but not yet published is freed as well.
void LoginSlots::ReleaseOwner(pid_t owner) {
  for (int i = 0; i < total_; ++i) {
    if (slots_[i].owner.load() == owner) Leave(i);
  }
}

int LoginSlots::InProgress() const {
  int count = 0;
  for (int i = 0; i < total_; ++i) count += slots_[i].ready.load() == 1 ? 1 : 0;
  return count;
}

}  // namespace kalocgi
