#include "tree/file_digest.h"

#include "digest/sha256.h"
#include "platform/dos.h"
#include "platform/run_pool.h"

// Feeds the file's first size bytes to context; false on a break or when a
// read comes back short.
static bool DigestContent(FileHandle* file, uint8_t* buffer, int64_t size, int* breakFlag,
                          Sha256Context* context) {
  int64_t wholeChunks = size / kFileChunkSize;
  int32_t tail = static_cast<int32_t>(size % kFileChunkSize);
  for (int64_t i = 0; i < wholeChunks; ++i) {
    if ((CheckSignal(SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) != 0) {
      *breakFlag = 1;
      return false;
    }
    if (Read(file, buffer, kFileChunkSize) != kFileChunkSize) return false;
    Sha256Update(context, buffer, kFileChunkSize);
  }
  if (tail != 0) {
    if (Read(file, buffer, tail) != tail) return false;
    Sha256Update(context, buffer, static_cast<uint32_t>(tail));
  }
  return true;
}

uint8_t* HashFile(const char* path, int* breakFlag) {
  FileLock* lock = Lock(path, SHARED_LOCK);
  if (lock == nullptr) return nullptr;
  FileInfoBlock fib;
  if (!Examine(lock, &fib)) {
    UnLock(lock);
    return nullptr;
  }
  int64_t size = fib.fib_Size;
  UnLock(lock);
  if (size <= 0) return nullptr;

  auto* digest = static_cast<uint8_t*>(PoolAlloc(32));
  if (digest == nullptr) return nullptr;
  auto* buffer = static_cast<uint8_t*>(PoolAlloc(kFileChunkSize));
  if (buffer == nullptr) {
    PoolFree(digest);
    return nullptr;
  }
  FileHandle* file = Open(path, MODE_OLDFILE);
  if (file == nullptr) {
    PoolFree(buffer);
    PoolFree(digest);
    return nullptr;
  }
  Sha256Context context;
  Sha256Init(&context);
  bool complete = DigestContent(file, buffer, size, breakFlag, &context);
  if (complete) Sha256Final(&context, digest);
  Close(file);
  PoolFree(buffer);
  if (complete) return digest;
  PoolFree(digest);
  return nullptr;
}
