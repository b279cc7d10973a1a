// The idle multicast: one process-wide list of pending deferred actions,
// alive only while an action is pending.
#include "IdleActions.h"

#include <algorithm>
#include <utility>

namespace {

// Keeps the pending actions between idle moments. It is destroyed when the
// last entry goes, and the generation number then moves on, so that a round
// of idle calls notices that its instance is gone.
struct TIdleEventMulticast {
  explicit TIdleEventMulticast(uint64_t generation) : CreatedGeneration(generation) {}
  uint64_t CreatedGeneration;
  std::vector<TActionOnIdle*> Entries;
};

std::unique_ptr<TIdleEventMulticast> multicast;
uint64_t multicastGeneration = 0;
uint64_t nextActionSerial = 1;
TIdleScheduler* idleScheduler = nullptr;

void AddEntry(TActionOnIdle* action) {
  if (!multicast) multicast = std::make_unique<TIdleEventMulticast>(multicastGeneration);
  multicast->Entries.push_back(action);
  if (idleScheduler) idleScheduler->RequestIdleCall();
}

// The last entry moves into the place of the removed one.
void RemoveEntry(TActionOnIdle* action) {
  if (!multicast) return;
  auto& entries = multicast->Entries;
  auto found = std::find(entries.begin(), entries.end(), action);
  if (found == entries.end()) return;
  *found = entries.back();
  entries.pop_back();
  if (entries.empty()) {
    multicast.reset();
    ++multicastGeneration;
  }
}

}  // namespace

TIdleForm::~TIdleForm() = default;

TActionOnIdle::TActionOnIdle(TIdleForm& owner, std::function<void()> effect)
    : owner_(owner), effect_(std::move(effect)), serial_(nextActionSerial++) {
  AddEntry(this);
}

TActionOnIdle::~TActionOnIdle() { RemoveEntry(this); }

void TActionOnIdle::Fire() {
  std::function<void()> effect = std::move(effect_);
  auto& owned = owner_.idleActions_;
  auto self = std::find_if(owned.begin(), owned.end(), [this](const auto& a) { return a.get() == this; });
  if (self != owned.end()) owned.erase(self);  // destroys this object
  effect();
}

void SetIdleScheduler(TIdleScheduler* scheduler) { idleScheduler = scheduler; }

void RunOnIdle(TIdleForm& form, std::function<void()> routine) {
  form.idleActions_.push_back(std::make_unique<TActionOnIdle>(form, std::move(routine)));
}

void CloseOnIdle(TIdleForm& form) {
  RunOnIdle(form, [&form] { form.Close(); });
}

void ProcessIdleActions() {
  if (!multicast) return;
  const uint64_t generation = multicast->CreatedGeneration;
  // Serials, not pointers: an action made during the round may reuse the
  // address of one that already ran.
  std::vector<uint64_t> round;
  for (auto it = multicast->Entries.rbegin(); it != multicast->Entries.rend(); ++it)
    round.push_back((*it)->Serial());
  for (uint64_t serial : round) {
    if (!multicast || multicast->CreatedGeneration != generation) return;
    auto& entries = multicast->Entries;
    auto found = std::find_if(entries.begin(), entries.end(),
                              [serial](const TActionOnIdle* a) { return a->Serial() == serial; });
    if (found != entries.end()) (*found)->Fire();
  }
}

int PendingIdleActions() { return multicast ? static_cast<int>(multicast->Entries.size()) : 0; }
