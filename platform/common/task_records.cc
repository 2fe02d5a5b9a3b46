#include "platform/common/task_records.h"

#include <cstdint>
#include <cstdlib>

#include "platform/common/dos_objects.h"

namespace {

// Live at once in a task: the lock of an entry with its object, then the
// file that takes that object over, and the object of one more reach (an
// entry that replaced the examined one). The largest is a lock record with
// the longest path a walk builds.
constexpr size_t kRecords = 4;
constexpr size_t kLongestPath = 1024;
constexpr size_t kRecordSize = (sizeof(FileLock) + kLongestPath + alignof(std::max_align_t)) &
                               ~(alignof(std::max_align_t) - 1);

thread_local TaskRecords* Own = nullptr;

}  // namespace

struct TaskRecords {
  alignas(std::max_align_t) unsigned char Blocks[kRecords][kRecordSize];
  bool Taken[kRecords];
};

TaskRecords* NewTaskRecords() {
  auto* records = static_cast<TaskRecords*>(std::calloc(1, sizeof(TaskRecords)));
  return records;
}

void FreeTaskRecords(TaskRecords* records) {
  std::free(records);
}

void UseTaskRecords(TaskRecords* records) {
  Own = records;
}

void* TakeTaskRecord(size_t size) {
  if (Own == nullptr || size > kRecordSize) return nullptr;
  for (size_t i = 0; i < kRecords; ++i) {
    if (!Own->Taken[i]) {
      Own->Taken[i] = true;
      return Own->Blocks[i];
    }
  }
  return nullptr;
}

bool GiveBackTaskRecord(void* block) {
  if (Own == nullptr) return false;
  auto* byte = static_cast<unsigned char*>(block);
  if (byte < Own->Blocks[0] || byte >= Own->Blocks[0] + sizeof Own->Blocks) return false;
  Own->Taken[static_cast<size_t>(byte - Own->Blocks[0]) / kRecordSize] = false;
  return true;
}
