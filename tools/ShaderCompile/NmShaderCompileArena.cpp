// The region behind NmShaderCompileArena.h: malloc, calloc, realloc and free of this program
// take from it while a compile runs and go to glibc's own heap otherwise. Blocks are 16-byte
// aligned with a 16-byte header holding the size asked for; freed blocks up to 4 KB wait in a
// list of their size for the next request of that size. Functions not replaced here (memalign
// and its kin) stay glibc's, and free hands every block the region does not own back to glibc.
#include "NmShaderCompileArena.h"

// Before the test below: a C library header is what defines __GLIBC__.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __GLIBC__
#include <sys/mman.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

// Address space only: pages are taken as compiles touch them and kept for the next compile; one
// that outgrows the region goes on in the ordinary heap.
constexpr size_t kReserve = size_t(4) << 30;
// Huge pages spare the list walks most of their address translations.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kGrain = 16;
constexpr size_t kClasses = 256;

struct Header {
  size_t size;
  size_t unused;   // keeps the block after it 16-byte aligned
};
struct FreeBlock {
  FreeBlock *next;
};

struct ArenaState {
  char *base, *top, *end;
  bool active, unavailable;
  FreeBlock *freeBySize[kClasses];
} arena;

bool Owns(const void *block) { return block >= arena.base && block < arena.end; }
Header *HeaderOf(void *block) { return static_cast<Header *>(block) - 1; }
// The size class of a request: blocks of a class hold class x 16 bytes, at least 16, so that a
// freed block can carry its list link.
size_t ClassOf(size_t size) { return size ? (size + kGrain - 1) / kGrain : 1; }
size_t Capacity(void *block) { return ClassOf(HeaderOf(block)->size) * kGrain; }

void *Take(size_t size) {
  if (size > kReserve)
    return nullptr;
  size_t cls = ClassOf(size);
  if (cls < kClasses && arena.freeBySize[cls]) {
    FreeBlock *block = arena.freeBySize[cls];
    arena.freeBySize[cls] = block->next;
    HeaderOf(block)->size = size;
    return block;
  }
  if (static_cast<size_t>(arena.end - arena.top) < sizeof(Header) + cls * kGrain)
    return nullptr;
  char *block = arena.top + sizeof(Header);
  arena.top = block + cls * kGrain;
  HeaderOf(block)->size = size;
  return block;
}

void GiveBack(void *block) {
  size_t cls = ClassOf(HeaderOf(block)->size);
  if (cls >= kClasses)
    return;
  auto *link = static_cast<FreeBlock *>(block);
  link->next = arena.freeBySize[cls];
  arena.freeBySize[cls] = link;
}

}  // namespace

void ShaderArenaBegin() {
  if (!arena.base && !arena.unavailable) {
    void *region = mmap(nullptr, kReserve + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
      arena.unavailable = true;
      return;
    }
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(region) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    arena.base = arena.top = reinterpret_cast<char *>(aligned);
    arena.end = arena.base + kReserve;
    madvise(arena.base, kReserve, MADV_HUGEPAGE);
  }
  arena.active = arena.base != nullptr;
}

void ShaderArenaPause() { arena.active = false; }

void ShaderArenaResume() { arena.active = arena.base != nullptr; }

void ShaderArenaEnd() {
  arena.active = false;
  arena.top = arena.base;
  std::memset(arena.freeBySize, 0, sizeof arena.freeBySize);
}

extern "C" {

void *malloc(size_t size) {
  if (arena.active)
    if (void *block = Take(size))
      return block;
  return __libc_malloc(size);
}

void free(void *block) {
  if (Owns(block))
    GiveBack(block);
  else
    __libc_free(block);
}

void *calloc(size_t count, size_t size) {
  if (!arena.active)
    return __libc_calloc(count, size);
  if (size && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void *block = malloc(count * size);
  // A block of the region may hold an earlier compile's bytes, and one from glibc's malloc (the
  // region full) is not cleared either.
  if (block)
    std::memset(block, 0, count * size);
  return block;
}

void *realloc(void *block, size_t size) {
  if (!block)
    return malloc(size);
  if (!Owns(block))
    return __libc_realloc(block, size);
  if (!size) {
    GiveBack(block);
    return nullptr;
  }
  char *bytes = static_cast<char *>(block);
  // The newest block grows where it is, as the library's arrays do while they fill.
  if (bytes + Capacity(block) == arena.top && size <= kReserve &&
      ClassOf(size) * kGrain <= static_cast<size_t>(arena.end - bytes)) {
    arena.top = bytes + ClassOf(size) * kGrain;
    HeaderOf(block)->size = size;
    return block;
  }
  if (size <= Capacity(block)) {
    HeaderOf(block)->size = size;
    return block;
  }
  void *moved = malloc(size);
  if (!moved)
    return nullptr;
  std::memcpy(moved, block, HeaderOf(block)->size);
  GiveBack(block);
  return moved;
}

}  // extern "C"

#else

// Elsewhere the compiler keeps the ordinary heap.
void ShaderArenaBegin() {}
void ShaderArenaPause() {}
void ShaderArenaResume() {}
void ShaderArenaEnd() {}

#endif
