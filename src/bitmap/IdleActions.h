// Deferred actions on idle: the main window starts the command-line run once
// it is up (RunOnIdle) and closes itself after it (CloseOnIdle). The engine
// keeps the pending actions; the front end says when the program is idle.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TActionOnIdle;

// A window that can own deferred actions. Destroying it drops its pending
// actions: they never run.
class TIdleForm {
 public:
  TIdleForm() = default;
  virtual ~TIdleForm();
  TIdleForm(const TIdleForm&) = delete;
  TIdleForm& operator=(const TIdleForm&) = delete;

  // Closes the window; the effect of CloseOnIdle.
  virtual void Close() = 0;

 private:
  friend class TActionOnIdle;
  friend void RunOnIdle(TIdleForm& form, std::function<void()> routine);
  std::vector<std::unique_ptr<TActionOnIdle>> idleActions_;
};

// One deferred action, owned by its form. It runs once: it removes itself
// before its effect runs.
class TActionOnIdle {
 public:
  TActionOnIdle(TIdleForm& owner, std::function<void()> effect);
  ~TActionOnIdle();
  TActionOnIdle(const TActionOnIdle&) = delete;
  TActionOnIdle& operator=(const TActionOnIdle&) = delete;

  // Destroys this action, then runs its effect.
  void Fire();
  uint64_t Serial() const { return serial_; }

 private:
  TIdleForm& owner_;
  std::function<void()> effect_;
  uint64_t serial_;
};

// The front end's idle hook. The desktop program installs one that arranges
// a call of ProcessIdleActions at its next idle moment (a zero-time
// single-shot timer); the console front end and tests call
// ProcessIdleActions themselves.
class TIdleScheduler {
 public:
  virtual ~TIdleScheduler() = default;
  virtual void RequestIdleCall() = 0;
};

// Installs the front end's hook (null removes it). Not owned.
void SetIdleScheduler(TIdleScheduler* scheduler);

// Runs routine at the next idle moment, unless form is destroyed first.
void RunOnIdle(TIdleForm& form, std::function<void()> routine);
// Closes form at the next idle moment.
void CloseOnIdle(TIdleForm& form);

// The program is idle: runs the pending actions, last registered first.
// Actions registered meanwhile wait for the next idle moment.
void ProcessIdleActions();
// Number of pending actions (0 when the multicast does not exist).
int PendingIdleActions();
