/*
 * Variables are kept in a map keyed by name and the GUID's raw bytes, so lookups need an exact
 * match of both, and List comes out ordered by name, then by GUID bytes.
 */
#include "Cores/VariableStore.h"

#include <cstring>

namespace board {

VariableStore::Key VariableStore::KeyOf(const std::u16string &name, const EFI_GUID &guid) {
  std::vector<uint8_t> bytes(sizeof(EFI_GUID));
  std::memcpy(bytes.data(), &guid, sizeof(guid));
  return {name, bytes};
}

void VariableStore::Set(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                        std::vector<uint8_t> data) {
  // Replaces any variable already under the key, attributes and data alike.
  variables_[KeyOf(name, guid)] = Variable{attributes, std::move(data)};
}

std::optional<Variable> VariableStore::Get(const std::u16string &name, const EFI_GUID &guid) const {
  auto it = variables_.find(KeyOf(name, guid));
  if (it == variables_.end()) {
    return std::nullopt;
  }
  return it->second;
}

bool VariableStore::Remove(const std::u16string &name, const EFI_GUID &guid) {
  // True only when a variable under the key existed and was erased.
  return variables_.erase(KeyOf(name, guid)) == 1;
}

std::vector<NamedVariable> VariableStore::List() const {
  std::vector<NamedVariable> list;
  for (const auto &[key, variable] : variables_) {
    EFI_GUID guid;
    std::memcpy(&guid, key.second.data(), sizeof(guid));
    list.push_back(NamedVariable{key.first, guid, variable});
  }
  return list;
}

} // namespace board
