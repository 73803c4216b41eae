#include <linux/futex.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "common/name_hash.h"
#include "os/machine_lock.h"
#include "os/os_error.h"

// The lock is a priority-inheriting futex in a System V shared memory segment: the kernel knows
// who holds it (the word is the holder's thread id), passes it to a waiter when the holder dies,
// and says so (ESRCH) to a newcomer that finds a holder who is gone. A segment cannot be made
// smaller under the program, as a shared file could (a fault at the next access), costs no
// descriptor while it is held, and is not held by a child that the process forks: the futex names a
// thread of this process, and the child has none of them.

namespace portpulse {
namespace {

constexpr uint64_t kMagic = 0x706f7274'70756c73;  // "portpuls"

// Made of zeros by the system: a free lock with no stamp. The first process to attach one sets
// `magic` and `name` (any that attaches meanwhile sets the same).
struct Segment {
  std::atomic<uint64_t> magic;
  std::atomic<uint64_t> name;   // a hash of the lock's name, to tell two names of one key apart
  std::atomic<uint32_t> owner;  // the futex word
  uint32_t unused;
  std::atomic<int64_t> stamp;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

std::string KeyText(key_t key) {
  char text[48];
  std::snprintf(text, sizeof text, "System V shared memory key 0x%08x", static_cast<unsigned>(key));
  return text;
}

Segment* AsSegment(void* state) { return static_cast<Segment*>(state); }

long Futex(std::atomic<uint32_t>& word, int operation) {
  // Not the private operations: the word is shared with other processes.
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation, 0, nullptr, nullptr, 0);
}

uint32_t ThisThread() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace

void MachineLock::Close() {
  if (state_ != nullptr) shmdt(state_);
  state_ = nullptr;
}

MachineLock MachineLock::Open(const std::string& name, std::string& reason) {
  // Never 0, which marks a segment whose name is not set yet.
  const uint64_t hash = NameHash(name) | 1;
  // A few keys in turn: another name, or another program, may have taken one.
  for (uint32_t probe = 0; probe < 4; ++probe) {
    auto key = static_cast<key_t>(static_cast<uint32_t>(hash ^ (hash >> 32)) + probe);
    if (key == IPC_PRIVATE) continue;
    MachineLock lock;
    lock.where_ = KeyText(key);
    // Readable and writable by every account: the runs of a service and of a user take turns.
    int id = shmget(key, sizeof(Segment), IPC_CREAT | 0666);
    if (id < 0 && errno == EINVAL) continue;  // a smaller segment of another program's
    if (id < 0) {
      reason = OsErrorText(LastOsError());
      return lock;
    }
    shmid_ds info;
    if (shmctl(id, IPC_STAT, &info) != 0) {
      reason = OsErrorText(LastOsError());
      return lock;
    }
    if (info.shm_segsz != sizeof(Segment)) continue;  // another program's
    void* mapped = shmat(id, nullptr, 0);
    if (mapped == reinterpret_cast<void*>(-1)) {
      reason = OsErrorText(LastOsError());
      return lock;
    }
    Segment* segment = AsSegment(mapped);
    uint64_t magic = 0;
    segment->magic.compare_exchange_strong(magic, kMagic);
    uint64_t found = 0;
    segment->name.compare_exchange_strong(found, hash);
    if ((magic == 0 || magic == kMagic) && (found == 0 || found == hash)) {
      lock.state_ = mapped;
      return lock;
    }
    shmdt(mapped);
  }
  reason = "every key for it is taken by something else";
  return MachineLock();
}

bool MachineLock::is_open() const { return state_ != nullptr; }

bool MachineLock::TryTake() {
  uint32_t free = 0;
  held_ = AsSegment(state_)->owner.compare_exchange_strong(free, ThisThread());
  return held_;
}

std::string MachineLock::Take() {
  std::atomic<uint32_t>& owner = AsSegment(state_)->owner;
  for (;;) {
    if (TryTake()) return "";
    if (Futex(owner, FUTEX_LOCK_PI) == 0) {
      held_ = true;
      return "";
    }
    if (errno == ESRCH) {
      // The holder is gone and nobody was waiting for it: the lock is free for the taking.
      uint32_t seen = owner.load();
      if ((seen & FUTEX_TID_MASK) != 0 && owner.compare_exchange_strong(seen, ThisThread())) {
        held_ = true;
        return "";
      }
      continue;
    }
    if (errno != EINTR && errno != EAGAIN) return OsErrorText(LastOsError());
  }
}

long MachineLock::Holder() const {
  return static_cast<long>(AsSegment(state_)->owner.load() & FUTEX_TID_MASK);
}

void MachineLock::Release() {
  if (!held_) return;
  held_ = false;
  std::atomic<uint32_t>& owner = AsSegment(state_)->owner;
  uint32_t mine = ThisThread();
  // With waiters the kernel has marked the word, and hands the lock to the first of them.
  if (!owner.compare_exchange_strong(mine, 0)) Futex(owner, FUTEX_UNLOCK_PI);
}

MonotonicNs MachineLock::Stamp() const { return AsSegment(state_)->stamp.load(); }

void MachineLock::SetStamp(MonotonicNs stamp) { AsSegment(state_)->stamp.store(stamp); }

}  // namespace portpulse
