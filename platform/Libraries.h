// The seam to loadable libraries: load one by path, look an entry point up by name, release it. The
// system's loader is dlopen/dlsym/dlclose; tests install one of their own (SetLibraryLoader,
// TLibraryLoaderScope) to watch what is loaded and released.
//
// Invariants:
// 1. LibraryLoader() always answers an object: the one installed last, or the system's.
// 2. Every library that Load answered is released by exactly one Free of the same loader.
#pragma once

#include "platform/Strings.h"

namespace qzr {

class ILibraryLoader {
public:
  virtual ~ILibraryLoader() = default;
  // The library at path, loaded with all its symbols bound; nullptr when it cannot be loaded.
  virtual void* Load(const UnicodeString& path) = 0;
  // The address of the exported name; nullptr when the library has no such entry point.
  virtual void* Symbol(void* library, const char* name) = 0;
  virtual void Free(void* library) = 0;
};

ILibraryLoader& LibraryLoader();
// Installs loader (nullptr: the system's again) for the whole process and answers the one installed before
// (nullptr for the system's).
ILibraryLoader* SetLibraryLoader(ILibraryLoader* loader);

class TLibraryLoaderScope {
public:
  explicit TLibraryLoaderScope(ILibraryLoader& loader) : FPrevious(SetLibraryLoader(&loader)) {}
  ~TLibraryLoaderScope() { SetLibraryLoader(FPrevious); }
  TLibraryLoaderScope(const TLibraryLoaderScope&) = delete;
  TLibraryLoaderScope& operator=(const TLibraryLoaderScope&) = delete;

private:
  ILibraryLoader* FPrevious;
};

} // namespace qzr
