// The process's budget for pixel memory: BitmapBuffer rows, GDI+ bitmap memory and GlobalAlloc all
// draw on it. One object owns the limit: allocators reserve and release through it, a band path
// asks it how many rows fit, and a caller that wants less used for a while takes a share of it.
#pragma once

#include <atomic>
#include <cstddef>

namespace qel::memory {

// Memory held only to save work later (caches) and counted on the budget: the reclaimer gives it
// back when a reservation would otherwise be refused, so that keeping it never makes one fail. It
// must not reserve memory itself. Null removes it.
using Reclaimer = void (*)();

class Budget {
 public:
  // The process's one budget (on Windows, a cap on the process's address space).
  static Budget& Process();

  // Sets the process's limit in bytes; 0 means unlimited. Memory already in use stays in use.
  void SetLimit(std::size_t bytes);
  // The limit in force: the process's, or a lower one that a living share sets; 0 when unlimited.
  std::size_t Limit() const;
  // The process's own limit, whatever a share sets.
  std::size_t ProcessLimit() const { return processLimit_.load(); }
  std::size_t InUse() const;
  // The largest amount in use at once since the last ResetPeak.
  std::size_t Peak() const;
  void ResetPeak();

  // Bytes of released mappings kept back for reuse (pixel_buffer.h): held, not in use, and given
  // back whenever a reservation or a lower limit needs their room. Not part of InUse().
  std::size_t Kept() const;

  // What can still be reserved now, before any reclaimer runs; SIZE_MAX when unlimited. Kept bytes
  // count as available, as a reservation gives them back before it would fail.
  std::size_t Available() const;
  // How many rows of rowBytes each fit in what is available now, copies times over (a band that is
  // held in several buffers at once); SIZE_MAX when unlimited.
  std::size_t RowsThatFit(std::size_t rowBytes, std::size_t copies = 1) const;

  // Takes bytes from the budget; false (and nothing taken) when that would pass the limit even
  // after the kept mappings and then the reclaimer, if one is set, gave back what they hold.
  bool Reserve(std::size_t bytes);
  void Release(std::size_t bytes);

  // For the kept mappings and the storages they are lent to. Moves a released block to kept:
  // inUseBytes stop being in use and wasKept bytes of it that were kept already become keptBytes;
  // false (nothing changed) when in use and kept together would then pass the limit.
  bool MoveToKept(std::size_t inUseBytes, std::size_t wasKept, std::size_t keptBytes);
  // Kept bytes taken for use: keptBytes stop being kept, inUseBytes (no more) are in use.
  void TakeFromKept(std::size_t keptBytes, std::size_t inUseBytes);
  // Kept bytes given back to the system.
  void DropKept(std::size_t keptBytes);

  void SetReclaimer(Reclaimer reclaimer);

 private:
  friend class BudgetShare;
  Budget() = default;
  // Puts a lower limit in force over the process's (0: none) and returns the one before.
  std::size_t SetShareLimit(std::size_t bytes);
  // Puts the lower of the process's and the share's limits in force.
  void Apply();
  // Makes the limit in force take effect on the platform's allocators (0: none).
  void Enforce(std::size_t limit);

  std::atomic<std::size_t> processLimit_{0};
  std::atomic<std::size_t> shareLimit_{0};
  std::atomic<std::size_t> limit_{0};  // the lower of the two that are set
  std::atomic<std::size_t> inUse_{0};
  std::atomic<std::size_t> kept_{0};
  // In use and kept together: what is held, the one count that is checked against the limit.
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> peak_{0};
  std::atomic<Reclaimer> reclaimer_{nullptr};
};

// A share of a budget for as long as it lives: while it does, the budget's limit is bytes when
// that is lower than the limit already in force, and the earlier limit is back when it ends.
// Shares nest; each is an object its owner keeps for the span it means, as one page's drawing.
class BudgetShare {
 public:
  BudgetShare(Budget& budget, std::size_t bytes);
  ~BudgetShare();
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

 private:
  Budget& budget_;
  std::size_t previous_;
  bool active_ = false;
};

// Sets the process's limit for as long as the object lives, then puts the earlier one back.
class ScopedLimit {
 public:
  explicit ScopedLimit(std::size_t bytes) : previous_(Budget::Process().ProcessLimit()) {
    Budget::Process().SetLimit(bytes);
  }
  ~ScopedLimit() { Budget::Process().SetLimit(previous_); }
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;

 private:
  std::size_t previous_;
};

// Thin calls on the process's budget, for the platform's allocators and their callers.
inline void SetLimit(std::size_t bytes) { Budget::Process().SetLimit(bytes); }
inline std::size_t Limit() { return Budget::Process().Limit(); }
inline std::size_t InUse() { return Budget::Process().InUse(); }
inline std::size_t Peak() { return Budget::Process().Peak(); }
inline void ResetPeak() { Budget::Process().ResetPeak(); }
inline bool Reserve(std::size_t bytes) { return Budget::Process().Reserve(bytes); }
inline void Release(std::size_t bytes) { Budget::Process().Release(bytes); }
inline void SetReclaimer(Reclaimer reclaimer) { Budget::Process().SetReclaimer(reclaimer); }

}  // namespace qel::memory
