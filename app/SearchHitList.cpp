/*
 * Collects search hits in one text buffer plus a record of offsets per hit, and serves them to Qt
 * views as a flat table of two columns. Add appends to both stores but leaves the row count alone;
 * Publish then raises the count inside Qt's insert notifications, and Clear resets everything. The
 * views' queries are bounded by the published count, while the text lookup goes by all stored
 * hits, because the end of one hit's text is the start of the next.
 */
#include "app/SearchHitList.h"

#include "platform/Exceptions.h"

#include <limits>

namespace qzr {

TSearchHitList::TSearchHitList(const TImageList& Images, QObject* Parent) : QAbstractItemModel(Parent), FImages(Images) {}

void TSearchHitList::Add(const UnicodeString& Title, int Image, const UnicodeString& ID) {
  // The offsets are 32-bit to keep a hit small; a list this long would not be read by anyone anyway.
  if (FText.size() + Title.size() + ID.size() > std::numeric_limits<uint32_t>::max() ||
      FHits.size() >= size_t(std::numeric_limits<int>::max()))
    throw EOutOfMemory(SOutOfMemory);
  // Taken before the text is appended: in an empty list, title "Note" with ID "7" gives offsets 0
  // and 4, and the next hit starts at 5.
  const THit hit{uint32_t(FText.size()), uint32_t(FText.size() + Title.size()), Image};
  FText.insert(FText.end(), Title.begin(), Title.end());
  FText.insert(FText.end(), ID.begin(), ID.end());
  FHits.push_back(hit);
}

void TSearchHitList::Publish() {
  // With nothing new the range below would end before it starts, which Qt does not accept.
  if (size_t(FShown) == FHits.size())
    return;
  beginInsertRows({}, FShown, int(FHits.size()) - 1);
  FShown = int(FHits.size());
  endInsertRows();
}

void TSearchHitList::Clear() {
  beginResetModel();
  // Swapping with an empty temporary frees the storage; clear() would keep the capacity.
  std::vector<char16_t>().swap(FText);
  std::vector<THit>().swap(FHits);
  FShown = 0;
  endResetModel();
}

// The view points into FText, so it holds only until the next Add or Clear. A Row outside the
// stored hits throws from at().
std::u16string_view TSearchHitList::Text(int Row, int Column) const {
  const THit& hit = FHits.at(size_t(Row));
  const size_t end = size_t(Row) + 1 < FHits.size() ? FHits[size_t(Row) + 1].Title : FText.size();
  const size_t from = Column == ColTitle ? hit.Title : hit.ID, to = Column == ColTitle ? hit.ID : end;
  return {FText.data() + from, to - from};
}

UnicodeString TSearchHitList::Title(int Row) const { return UnicodeString(Text(Row, ColTitle)); }

UnicodeString TSearchHitList::ID(int Row) const { return UnicodeString(Text(Row, ColID)); }

int TSearchHitList::Image(int Row) const { return FHits.at(size_t(Row)).Image; }

QModelIndex TSearchHitList::index(int Row, int Column, const QModelIndex& Parent) const {
  if (Parent.isValid() || Row < 0 || Row >= FShown || Column < 0 || Column >= ColCount)
    return {};
  return createIndex(Row, Column);
}

QModelIndex TSearchHitList::parent(const QModelIndex&) const { return {}; }

int TSearchHitList::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : FShown; }

int TSearchHitList::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColCount; }

QVariant TSearchHitList::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= FShown)
    return {};
  const int row = Index.row();
  if (Role == Qt::DisplayRole) {
    const std::u16string_view text = Text(row, Index.column());
    // This constructor copies the characters, so the QString does not depend on FText afterwards.
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
  }
  if (Role == Qt::DecorationRole && Index.column() == ColTitle) {
    const int image = Image(row);
    if (image >= 0 && size_t(image) < FImages.Images.size())
      return FImages.Images[size_t(image)];
  }
  return {};
}

Qt::ItemFlags TSearchHitList::flags(const QModelIndex& Index) const {
  return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

} // namespace qzr
