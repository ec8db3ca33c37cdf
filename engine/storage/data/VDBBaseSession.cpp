// The engine session's named objects; see VDBBaseSession.h.
#include "engine/storage/data/VDBBaseSession.h"

#include "platform/CodePages.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

// Keeps a session's named objects in one owned list, searched from the front by ID or by name
// regardless of case. Storing uses the same lookups to find the object to replace. An object with
// an ID is matched by ID alone, so two of them may share a name, and the name lookup then gives
// the one stored earlier.
UnicodeString TVDBSessionNamedObject::GetObjectName() const { return AnsiToUnicode(ObjectName); }

TVDBBaseSession::~TVDBBaseSession() = default;

void TVDBBaseSession::SetNamedObject(std::unique_ptr<TVDBSessionNamedObject> object) {
  if (!object) return;
  // An object that is already in the store stays where it is: freeing it first would leave the store
  // holding a freed object.
  for (const auto& stored : NamedObjects)
    if (stored.get() == object.get()) {
      (void)object.release();
      return;
    }
  TVDBSessionNamedObject* existing = object->ObjectID == -1 ? FindNamedObject(object->GetObjectName())
                                                            : FindNamedObjectByID(object->ObjectID);
  // Erasing frees the old object, so a pointer that a lookup gave out for it must not be used
  // after this call.
  if (existing)
    NamedObjects.erase(std::find_if(NamedObjects.begin(), NamedObjects.end(),
                                    [&](const auto& p) { return p.get() == existing; }));
  NamedObjects.push_back(std::move(object));
}

TVDBSessionNamedObject* TVDBBaseSession::FindNamedObject(const UnicodeString& name) const {
  const UnicodeString upper = AnsiUpperCase(std::u16string_view(name));
  for (const auto& o : NamedObjects)
    if (AnsiUpperCase(std::u16string_view(o->GetObjectName())) == upper) return o.get();
  return nullptr;
}

TVDBSessionNamedObject* TVDBBaseSession::FindNamedObjectByID(int32_t objectID) const {
  for (const auto& o : NamedObjects)
    if (o->ObjectID == objectID) return o.get();
  return nullptr;
}

void TVDBBaseSession::DeleteNamedObject(int32_t objectID) {
  auto it = std::find_if(NamedObjects.begin(), NamedObjects.end(),
                         [&](const auto& p) { return p->ObjectID == objectID; });
  // An unknown ID is passed over without an error.
  if (it != NamedObjects.end()) NamedObjects.erase(it);
}

} // namespace qzr
