// A model of a folder on a disk that loses power, for tests that replay a log of file changes
// (platform/FileChangeLog.h) to every moment the power could go.
#pragma once

#include "platform/FileChangeLog.h"
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qzrtest {

using qzr::TFileChange;

// The files of one folder as the disk holds them while a change log is replayed: each name leads to a file,
// each file has the bytes written to it and the bytes a flush made durable, and the folder has its names
// now and the names a sync of it made durable. A power failure keeps what is durable and may keep or lose
// the rest; After gives the folder as it is found again for each of the ways the rest can go.
class TDiskModel {
public:
  enum class TLoss { Nothing, All, Data, Names }; // of what was not yet durable: kept, lost, ...
  static constexpr TLoss Losses[] = {TLoss::Nothing, TLoss::All, TLoss::Data, TLoss::Names};
  static const char* Name(TLoss l) {
    return l == TLoss::Nothing ? "nothing lost" : l == TLoss::All ? "every unsynced change lost"
           : l == TLoss::Data ? "unsynced data lost" : "unsynced names lost";
  }

  // Every file of the folder, durable as it stands.
  explicit TDiskModel(const std::string& folder) : FFolder(folder + "/") {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::vector<uint8_t> bytes = ReadAll(e.path().string());
      FFiles.push_back({bytes, bytes});
      FNames[e.path().filename().string()] = FDurableNames[e.path().filename().string()] = FFiles.size() - 1;
    }
  }

  void Apply(const TFileChange& c) {
    if (c.Kind == TFileChange::TKind::SyncFolder) {
      if (c.Path == FFolder) FDurableNames = FNames;
      return;
    }
    if (c.Path.rfind(FFolder, 0) != 0) return;
    const std::string name = c.Path.substr(FFolder.size());
    if (c.Kind == TFileChange::TKind::Create) {
      if (!FNames.count(name)) {
        FFiles.push_back({});
        FNames[name] = FFiles.size() - 1;
      }
      return;
    }
    const auto it = FNames.find(name);
    if (it == FNames.end()) return; // a file already without a name: nothing can find it again
    if (c.Kind == TFileChange::TKind::Delete) {
      FNames.erase(it);
      return;
    }
    if (c.Kind == TFileChange::TKind::Rename) {
      const std::string to(c.Bytes.begin(), c.Bytes.end());
      const size_t file = it->second;
      FNames.erase(it);
      // A name moved out of the folder leaves it; one moved in from elsewhere is not followed.
      if (to.rfind(FFolder, 0) == 0) FNames[to.substr(FFolder.size())] = file;
      return;
    }
    TFile& f = FFiles[it->second];
    switch (c.Kind) {
    case TFileChange::TKind::Write:
    case TFileChange::TKind::Size:
      Change(f.Now, c);
      FPending.push_back({it->second, c});
      break;
    case TFileChange::TKind::Flush:
      f.Durable = f.Now;
      std::erase_if(FPending, [&](const TPending& p) { return p.File == it->second; });
      break;
    default: break;
    }
  }

  // The writes and size changes not yet flushed, of every file, in the order they were made.
  size_t PendingCount() const { return FPending.size(); }

  // The folder's files, by name as they are now, after a power failure that kept exactly the unflushed
  // changes whose place in the order is set in keep, and lost the others: the disk may write back any of
  // them before the power goes, in any order, and a change it wrote back stays.
  std::map<std::string, std::vector<uint8_t>> AfterKeeping(const std::vector<bool>& keep) const {
    std::vector<std::vector<uint8_t>> bytes;
    for (const TFile& f : FFiles) bytes.push_back(f.Durable);
    for (size_t i = 0; i < FPending.size(); ++i)
      if (i < keep.size() && keep[i]) Change(bytes[FPending[i].File], FPending[i].Change);
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& [name, file] : FNames) files[name] = bytes[file];
    return files;
  }

  // The folder's files, by name, after a power failure that took the given part of what was not durable.
  std::map<std::string, std::vector<uint8_t>> After(TLoss loss) const {
    const bool names = loss == TLoss::Nothing || loss == TLoss::Data;
    const bool data = loss == TLoss::Nothing || loss == TLoss::Names;
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& [name, file] : names ? FNames : FDurableNames)
      files[name] = data ? FFiles[file].Now : FFiles[file].Durable;
    return files;
  }

private:
  struct TFile {
    std::vector<uint8_t> Now, Durable;
  };
  struct TPending {
    size_t File;
    TFileChange Change;
  };
  static void Change(std::vector<uint8_t>& f, const TFileChange& c) {
    if (c.Kind == TFileChange::TKind::Size) {
      f.resize(size_t(c.Position));
      return;
    }
    if (f.size() < size_t(c.Position) + c.Bytes.size()) f.resize(size_t(c.Position) + c.Bytes.size());
    std::copy(c.Bytes.begin(), c.Bytes.end(), f.begin() + std::ptrdiff_t(c.Position));
  }
  std::string FFolder;
  std::vector<TFile> FFiles;
  std::vector<TPending> FPending;
  std::map<std::string, size_t> FNames, FDurableNames;
};

// The files, names and bytes, as one string that two states share only when they are the same.
inline std::string Fingerprint(const std::map<std::string, std::vector<uint8_t>>& files) {
  std::string f;
  for (const auto& [name, bytes] : files) {
    f += name + '\0' + std::to_string(bytes.size()) + '\0';
    f.append(bytes.begin(), bytes.end());
  }
  return f;
}

} // namespace qzrtest
