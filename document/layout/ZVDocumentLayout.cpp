// A placeholder layout: one empty page. The line formatter and the paginator replace it.
#include "document/layout/ZVDocumentLayout.h"

#include "document/model/ZVHost.h"

namespace qzr {

struct TZVDocumentLayout::TImpl {
  int Pages = 1;
};

TZVDocumentLayout::TZVDocumentLayout(TCustomZevoVeve& host) : FHost(host), FImpl(std::make_unique<TImpl>()) {}
TZVDocumentLayout::~TZVDocumentLayout() = default;

void TZVDocumentLayout::SetPageSetup(const TZVPageSetup& setup) { FPageSetup = setup; }
void TZVDocumentLayout::Format(TZVCanvas&) { FImpl->Pages = 1; }
void TZVDocumentLayout::Clear() { FImpl->Pages = 1; }
int TZVDocumentLayout::PageCount() const { return FImpl->Pages; }
void TZVDocumentLayout::PaintPage(int, TZVCanvas&, const TZVPaintOptions&) {}
std::string TZVDocumentLayout::Listing() const { return "page 1\n"; }

} // namespace qzr
