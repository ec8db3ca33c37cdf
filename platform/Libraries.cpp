/*
 * Keeps one process-wide library loader: LibraryLoader answers the object that SetLibraryLoader
 * last put in GCurrent, or the dlopen-backed one while that pointer is null.
 */
#include "platform/Libraries.h"

#include "platform/Files.h"

#include <atomic>
#include <dlfcn.h>

namespace qzr {

namespace {

class TSystemLibraryLoader : public ILibraryLoader {
public:
  // Local binding keeps one library's names from answering another's look-ups.
  void* Load(const UnicodeString& path) override {
    if (path.empty()) return nullptr;
    return dlopen(PathToNative(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  void* Symbol(void* library, const char* name) override { return library ? dlsym(library, name) : nullptr; }
  void Free(void* library) override {
    if (library) dlclose(library);
  }
};

TSystemLibraryLoader GSystemLoader;
std::atomic<ILibraryLoader*> GCurrent{nullptr};

} // namespace

ILibraryLoader& LibraryLoader() {
  ILibraryLoader* current = GCurrent.load();
  return current ? *current : GSystemLoader;
}

// The swap and the answer are one atomic step. The pointer is not owned, so an installed loader
// must outlive its installation.
ILibraryLoader* SetLibraryLoader(ILibraryLoader* loader) { return GCurrent.exchange(loader); }

} // namespace qzr
