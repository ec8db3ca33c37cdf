// The columns a query can ask for: every name its text writes. A row buffer under a join or a grouping reads
// its input once and keeps what it read, so it keeps only the columns a name of the text (or a column already
// returned) can reach, not every column of every table joined (a note's text among them, row after row of a
// cross join).
//
// Notes on the design:
//  1. The demand is taken from the tokens of one SELECT command before it runs: every name, quoted or
//     bracketed name and reserved word, upper-cased. A "*" other than COUNT(*)'s, or NATURAL (which pairs
//     columns that no name writes), asks for every column.
//  2. It is current for the thread while the command executes (TVDBColumnDemand::TScope); a row buffer made
//     without one, or for another command (UPDATE, DELETE, INSERT, a live query's filter evaluated later),
//     keeps every column, as before.
//  3. Keeping too much is only slower; keeping too little is a wrong answer, so a column is dropped only when
//     no link on its way down to its table is returned and no name on that way is written in the text.
#pragma once

#include "platform/Strings.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace qzr {

struct TToken;

class TVDBColumnDemand {
public:
  // The demand of a command's tokens (note 1).
  static std::shared_ptr<const TVDBColumnDemand> FromTokens(const std::vector<TToken>& tokens);
  // The demand of the command executing on this thread, or nullptr (note 2).
  static std::shared_ptr<const TVDBColumnDemand> Current();

  class TScope {
  public:
    explicit TScope(std::shared_ptr<const TVDBColumnDemand> demand);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

  private:
    std::shared_ptr<const TVDBColumnDemand> FPrevious;
  };

  bool AllColumns() const { return FAll; }
  // Whether BLOB values may be kept by their stored places (VDBAORowBuffer.h, note 6): the command writes
  // no table (no INTO), so the tables stay as the places name them while it runs.
  bool PlacesKept() const { return !FWrites; }
  // Whether the text writes this name (compared upper-cased).
  bool Names(const UnicodeString& name) const;

private:
  bool FAll = false;
  bool FWrites = false;
  std::unordered_set<std::u16string> FNames;
};

} // namespace qzr
