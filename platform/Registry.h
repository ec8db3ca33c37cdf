// The seam to the system registry: the tree of keys with named, typed values that the platform keeps for
// installed programs. Linux has no such registry: the system's answer is that no key exists, so every
// reader of it sees nothing installed. Tests install a registry of their own (SetRegistry, TRegistryScope).
//
// Invariants:
// 1. Registry() always answers an object: the one installed last, or the system's, which opens no key.
// 2. Keys are read-only views; closing a key is destroying its object.
// 3. Sub-keys are enumerated by index in the registry's own order; the enumeration ends at the first
//    index that fails.
#pragma once

#include "platform/Strings.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

// The value types of the registry, with the platform's numbers.
enum TRegistryValueType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

struct TRegistryValue {
  TRegistryValueType Type = REG_NONE;
  UnicodeString Text;         // REG_SZ and REG_EXPAND_SZ: the stored characters, a terminating zero or not
  std::vector<uint8_t> Bytes; // the other types
};

class IRegistryKey {
public:
  virtual ~IRegistryKey() = default;
  // The name of the sub-key at index in the registry's order; false at the end of the enumeration.
  virtual bool EnumKey(uint32_t index, UnicodeString& name) = 0;
  // The named sub-key opened for reading; nullptr when it does not exist or cannot be read.
  virtual std::unique_ptr<IRegistryKey> OpenKey(const UnicodeString& subKey) = 0;
  // The named value; false when the key has no such value.
  virtual bool QueryValue(const UnicodeString& name, TRegistryValue& value) = 0;
};

class IRegistry {
public:
  virtual ~IRegistry() = default;
  // A key below HKEY_LOCAL_MACHINE ("SOFTWARE\...", '\'-separated) opened for reading; nullptr when it does
  // not exist or cannot be read.
  virtual std::unique_ptr<IRegistryKey> OpenLocalMachineKey(const UnicodeString& path) = 0;
};

IRegistry& Registry();
// Installs registry (nullptr: the system's again) for the whole process and answers the one installed
// before (nullptr for the system's).
IRegistry* SetRegistry(IRegistry* registry);

// Installs a registry for the life of the scope.
class TRegistryScope {
public:
  explicit TRegistryScope(IRegistry& registry) : FPrevious(SetRegistry(&registry)) {}
  ~TRegistryScope() { SetRegistry(FPrevious); }
  TRegistryScope(const TRegistryScope&) = delete;
  TRegistryScope& operator=(const TRegistryScope&) = delete;

private:
  IRegistry* FPrevious;
};

} // namespace qzr
