// The columns a query can ask for; see VDBAOColumnDemand.h.
#include "engine/access/ao/VDBAOColumnDemand.h"

#include "engine/access/sql/VDBLexer.h"
#include "platform/TextCase.h"

namespace qzr {

namespace {

thread_local std::shared_ptr<const TVDBColumnDemand> CurrentDemand;

// A quoted text longer than any column name is a literal, which names nothing.
constexpr size_t LongestName = 256;

} // namespace

std::shared_ptr<const TVDBColumnDemand> TVDBColumnDemand::FromTokens(const std::vector<TToken>& tokens) {
  auto demand = std::make_shared<TVDBColumnDemand>();
  for (const TToken& t : tokens)
    demand->FWrites = demand->FWrites || (t.Type == tktReservedWord && t.Text.size() == 4 && AnsiUpperCase(t.Text) == u"INTO");
  for (size_t i = 0; i < tokens.size() && !demand->FAll; ++i) {
    const TToken& t = tokens[i];
    switch (t.Type) {
    case tktString:
      if (t.Text == u"*") {
        // COUNT(*) counts rows and reads no column.
        const bool counted = i > 0 && i + 1 < tokens.size() && tokens[i - 1].Type == tktLeftParenthesis &&
                             tokens[i + 1].Type == tktRightParenthesis;
        if (!counted) demand->FAll = true;
        continue;
      }
      [[fallthrough]];
    case tktQuotedString:
    case tktBracketedString:
    case tktReservedWord:
      // A long literal is neither upper-cased nor kept: a copy of it would double what it costs.
      if (t.Text.size() > LongestName) break;
      demand->FNames.insert(AnsiUpperCase(t.Text));
      if (t.Type == tktReservedWord && demand->FNames.count(u"NATURAL")) demand->FAll = true;
      break;
    default:
      break;
    }
  }
  return demand;
}

std::shared_ptr<const TVDBColumnDemand> TVDBColumnDemand::Current() { return CurrentDemand; }

TVDBColumnDemand::TScope::TScope(std::shared_ptr<const TVDBColumnDemand> demand)
    : FPrevious(std::move(CurrentDemand)) {
  CurrentDemand = std::move(demand);
}

TVDBColumnDemand::TScope::~TScope() { CurrentDemand = std::move(FPrevious); }

bool TVDBColumnDemand::Names(const UnicodeString& name) const {
  return FAll || FNames.count(AnsiUpperCase(name)) != 0;
}

} // namespace qzr
