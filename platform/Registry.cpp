#include "platform/Registry.h"

#include <atomic>

namespace qzr {

namespace {

// The system's registry on Linux: no key exists.
class TNoRegistry : public IRegistry {
public:
  std::unique_ptr<IRegistryKey> OpenLocalMachineKey(const UnicodeString&) override { return nullptr; }
};

TNoRegistry GSystemRegistry;
std::atomic<IRegistry*> GCurrent{nullptr};

} // namespace

IRegistry& Registry() {
  IRegistry* current = GCurrent.load();
  return current ? *current : GSystemRegistry;
}

IRegistry* SetRegistry(IRegistry* registry) { return GCurrent.exchange(registry); }

} // namespace qzr
