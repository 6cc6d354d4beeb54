#include "fileaccess/thread_table_numbers.h"

#include <new>
#include <unordered_map>

namespace fileaccess {

namespace {

// Set once the thread's list has been destroyed; trivially destructible, so
// it stays readable for the rest of the thread's teardown (the teardown
// destroys tables, which forget their numbers).
thread_local bool tls_numbers_gone = false;

struct NumberList {
  std::unordered_map<const FileDescriptor*, int32_t> numbers;
  ~NumberList() { tls_numbers_gone = true; }
};

std::unordered_map<const FileDescriptor*, int32_t>* Numbers() {
  if (tls_numbers_gone) return nullptr;
  thread_local NumberList list;
  return &list.numbers;
}

}  // namespace

std::optional<int32_t> ThreadTableNumber(const FileDescriptor* table) {
  auto* numbers = Numbers();
  if (numbers == nullptr) return std::nullopt;
  const auto it = numbers->find(table);
  if (it == numbers->end()) return std::nullopt;
  return it->second;
}

bool KeepThreadTableNumber(const FileDescriptor* table, int32_t number) {
  auto* numbers = Numbers();
  if (numbers == nullptr) return false;
  try {
    (*numbers)[table] = number;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ForgetThreadTableNumber(const FileDescriptor* table) {
  if (auto* numbers = Numbers()) numbers->erase(table);
}

}  // namespace fileaccess
