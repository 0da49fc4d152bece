// Counts the heap allocations made inside the timed calls. The global allocation functions
// are replaced for the whole binary; with glibc, malloc, calloc and realloc are interposed
// too (forwarding to glibc's own), so that an allocation made through libc or the host is
// seen as well. An operator new is counted once by itself and once more by the malloc it
// calls: any count above 0 fails the run.
#include "harness.h"

#include <atomic>
#include <cstdlib>
#include <new>

#define BENCH_VISIBLE __attribute__((visibility("default")))

namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> new_calls{0};
std::atomic<std::uint64_t> malloc_calls{0};

void note(std::atomic<std::uint64_t>& calls) noexcept {
  if (counting.load(std::memory_order_relaxed)) calls.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) noexcept {
  note(new_calls);
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate(std::size_t size, std::align_val_t align) noexcept {
  note(new_calls);
  const auto a = static_cast<std::size_t>(align);
  return std::aligned_alloc(a, (size + a - 1) / a * a);
}

template <class... Align>
void* allocate_or_throw(std::size_t size, Align... align) {
  void* p = allocate(size, align...);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace bench {

void start_counting() noexcept { counting.store(true, std::memory_order_relaxed); }
void stop_counting() noexcept { counting.store(false, std::memory_order_relaxed); }
std::uint64_t counted_allocations() noexcept { return new_calls + malloc_calls; }
std::uint64_t counted_new_calls() noexcept { return new_calls; }
std::uint64_t counted_malloc_calls() noexcept { return malloc_calls; }
bool counts_malloc() noexcept {
#if defined(__GLIBC__)
  return true;
#else
  return false;
#endif
}

}  // namespace bench

BENCH_VISIBLE void* operator new(std::size_t n) { return allocate_or_throw(n); }
BENCH_VISIBLE void* operator new[](std::size_t n) { return allocate_or_throw(n); }
BENCH_VISIBLE void* operator new(std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, a);
}
BENCH_VISIBLE void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate_or_throw(n, a);
}
BENCH_VISIBLE void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
BENCH_VISIBLE void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
BENCH_VISIBLE void* operator new(std::size_t n, std::align_val_t a,
                                 const std::nothrow_t&) noexcept {
  return allocate(n, a);
}
BENCH_VISIBLE void* operator new[](std::size_t n, std::align_val_t a,
                                   const std::nothrow_t&) noexcept {
  return allocate(n, a);
}

BENCH_VISIBLE void operator delete(void* p) noexcept { std::free(p); }
BENCH_VISIBLE void operator delete[](void* p) noexcept { std::free(p); }
BENCH_VISIBLE void operator delete(void* p, std::size_t) noexcept { std::free(p); }
BENCH_VISIBLE void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
BENCH_VISIBLE void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
BENCH_VISIBLE void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
BENCH_VISIBLE void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
BENCH_VISIBLE void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
BENCH_VISIBLE void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
BENCH_VISIBLE void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
BENCH_VISIBLE void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
BENCH_VISIBLE void operator delete[](void* p, std::align_val_t,
                                     const std::nothrow_t&) noexcept {
  std::free(p);
}

#if defined(__GLIBC__)
// glibc's own allocator under its internal names; the memory is the same as malloc's, so
// free, posix_memalign and the rest need no wrapper.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

BENCH_VISIBLE void* malloc(std::size_t size) noexcept {
  note(malloc_calls);
  return __libc_malloc(size);
}
BENCH_VISIBLE void* calloc(std::size_t count, std::size_t size) noexcept {
  note(malloc_calls);
  return __libc_calloc(count, size);
}
BENCH_VISIBLE void* realloc(void* p, std::size_t size) noexcept {
  note(malloc_calls);
  return __libc_realloc(p, size);
}
}
#endif
