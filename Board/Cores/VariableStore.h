// The flash variable store: UEFI variables by name and vendor GUID, with their
// attributes and bytes. Part of the board's state: it survives resets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base.h"

namespace board {

struct Variable {
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  bool operator==(const Variable &) const = default;
};

// A variable with its name and vendor GUID, as the store lists it.
struct NamedVariable {
  std::u16string name;
  EFI_GUID guid;
  Variable variable;
};

class VariableStore {
public:
  void Set(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes, std::vector<uint8_t> data);
  std::optional<Variable> Get(const std::u16string &name, const EFI_GUID &guid) const;
  bool Remove(const std::u16string &name, const EFI_GUID &guid);
  size_t Count() const { return variables_.size(); }
  // Every variable, ordered by name, then by the GUID's bytes.
  std::vector<NamedVariable> List() const;

  bool operator==(const VariableStore &) const = default;

private:
  using Key = std::pair<std::u16string, std::vector<uint8_t>>; // name, GUID bytes
  static Key KeyOf(const std::u16string &name, const EFI_GUID &guid);
  std::map<Key, Variable> variables_;
};

} // namespace board
