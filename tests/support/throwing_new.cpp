/*
 * Replaces the global operator new and delete with malloc and free, and can refuse a chosen
 * allocation. The forms of new here all go through allocate, which asks refuse first; the nothrow
 * ones turn its throw into a null result. The atomics are shared by all threads, so one count
 * covers the process.
 */
#include "support/throwing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace pd::test {
namespace {
std::atomic<long> target{0};
std::atomic<long> calls{0};
std::atomic<bool> later{false};
std::atomic<bool> reached{false};

bool refuse() {
  if (target.load(std::memory_order_relaxed) == 0) return false;
  const long n = calls.fetch_add(1) + 1;
  const long t = target.load();
  if (n == t || (n > t && later.load())) {
    reached = true;
    return true;
  }
  return false;
}

void* allocate(std::size_t n) {
  if (refuse()) throw std::bad_alloc();
  // malloc(0) may return null, which the next line would take for exhaustion.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void failNthNew(long n, bool andLater) {
  calls = 0;
  reached = false;
  later = andLater;
  // Stored last: while it is 0, refuse neither counts nor reads the other fields.
  target = n;
}

bool nthNewReached() { return reached.load(); }

}  // namespace pd::test

void* operator new(std::size_t n) { return pd::test::allocate(n); }
void* operator new[](std::size_t n) { return pd::test::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return pd::test::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return pd::test::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
