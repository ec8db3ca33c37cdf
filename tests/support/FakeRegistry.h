// A registry for tests: keys below HKEY_LOCAL_MACHINE held in memory, sub-keys enumerated in the order they
// were added. Install it with qzr::TRegistryScope. A key marked Throws raises when opened, as a registry
// that fails midway.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Registry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qzrtest {

// Keeps one tree of keys that a test fills through At and the chained setters, while the code
// under test reads it through the registry interface. Both sides walk a path part by part with the
// same lookup, but At adds a missing part where opening answers null. An opened key only refers
// into the tree, so the registry must outlive it, and later changes to the tree show through it.
class TFakeRegistry : public qzr::IRegistry {
public:
  struct TKey {
    std::vector<UnicodeString> SubKeyNames;      // in enumeration order
    // Held by pointer so that a TKey& from Add or At stays valid when the vector grows.
    std::vector<std::unique_ptr<TKey>> SubKeys; // beside their names
    std::map<UnicodeString, qzr::TRegistryValue> Values;
    bool Unreadable = false; // opening it fails
    bool Throws = false;     // opening it raises

    // Does not look for an existing name: a duplicate is enumerated twice, but lookups reach only
    // the first.
    TKey& Add(const UnicodeString& name) {
      SubKeyNames.push_back(name);
      SubKeys.push_back(std::make_unique<TKey>());
      return *SubKeys.back();
    }
    TKey& SetString(const UnicodeString& name, const UnicodeString& text) {
      qzr::TRegistryValue v;
      v.Type = qzr::REG_SZ;
      v.Text = text;
      Values[name] = v;
      return *this;
    }
    TKey& SetDWord(const UnicodeString& name, uint32_t value) {
      qzr::TRegistryValue v;
      v.Type = qzr::REG_DWORD;
      // Lowest byte first: 0x01020304 becomes 04 03 02 01.
      for (int i = 0; i < 4; ++i) v.Bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
      Values[name] = v;
      return *this;
    }
    // A converter's sub-key: its three values ("" leaves one out).
    TKey& AddConverter(const UnicodeString& className, const UnicodeString& name, const UnicodeString& path,
                       const UnicodeString& extensions) {
      TKey& k = Add(className);
      if (!name.empty()) k.SetString(u"Name", name);
      if (!path.empty()) k.SetString(u"Path", path);
      if (!extensions.empty()) k.SetString(u"Extensions", extensions);
      return k;
    }
  };

  // The key at a '\'-separated path, made when missing.
  TKey& At(const UnicodeString& path) {
    TKey* key = &FRoot;
    size_t pos = 0;
    while (pos < path.size()) {
      size_t end = path.find(u'\\', pos);
      if (end == UnicodeString::npos) end = path.size();
      const UnicodeString part = path.substr(pos, end - pos);
      TKey* next = Find(*key, part);
      key = next ? next : &key->Add(part);
      // Steps over the separator: for "A\B" pos goes 0, 2, 4. A trailing separator ends the loop
      // without adding an empty key.
      pos = end + 1;
    }
    return *key;
  }

  std::unique_ptr<qzr::IRegistryKey> OpenLocalMachineKey(const UnicodeString& path) override {
    // Counted before the lookup, so opens that fail or raise count too; opening a sub-key through
    // a handle does not.
    ++Opens;
    TKey* key = &FRoot;
    size_t pos = 0;
    while (key && pos < path.size()) {
      size_t end = path.find(u'\\', pos);
      if (end == UnicodeString::npos) end = path.size();
      key = Find(*key, path.substr(pos, end - pos));
      pos = end + 1;
    }
    // The flags of the last key alone matter here; an Unreadable or Throws key along the path is
    // walked through.
    return Open(key);
  }

  int Opens = 0; // OpenLocalMachineKey calls

private:
  class TOpenKey : public qzr::IRegistryKey {
  public:
    explicit TOpenKey(TKey& key) : FKey(key) {}
    bool EnumKey(uint32_t index, UnicodeString& name) override {
      if (index >= FKey.SubKeyNames.size()) return false;
      name = FKey.SubKeyNames[index];
      return true;
    }
    std::unique_ptr<qzr::IRegistryKey> OpenKey(const UnicodeString& subKey) override {
      return Open(Find(FKey, subKey));
    }
    bool QueryValue(const UnicodeString& name, qzr::TRegistryValue& value) override {
      auto it = FKey.Values.find(name);
      if (it == FKey.Values.end()) return false;
      value = it->second;
      return true;
    }

  private:
    TKey& FKey;
  };

  static TKey* Find(TKey& key, const UnicodeString& name) {
    for (size_t i = 0; i < key.SubKeyNames.size(); ++i)
      if (key.SubKeyNames[i] == name) return key.SubKeys[i].get();
    return nullptr;
  }
  static std::unique_ptr<qzr::IRegistryKey> Open(TKey* key) {
    // Tested before Unreadable, so a key with both flags raises.
    if (key && key->Throws) throw qzr::Exception(u"registry failure");
    if (!key || key->Unreadable) return nullptr;
    return std::make_unique<TOpenKey>(*key);
  }

  TKey FRoot;
};

} // namespace qzrtest
