// The file search's hit list as the model of its list view. A search over a large file can list tens of
// thousands of notes, so a hit keeps only what its row shows: its title and its node's ID, both packed into
// one buffer of text, and the number of its image; the view asks for a row's text when it draws the row.
//
// Hits are added while the scan runs and reach the view together when Publish is called (the scan does not
// yield to the message loop, so nothing is drawn in between): the view is told of them once, not once per
// hit. Until then the model answers only the rows already published.
#pragma once

#include "app/PngHelp.h"
#include "platform/Strings.h"

#include <QAbstractItemModel>

#include <cstdint>
#include <string_view>
#include <vector>

namespace qzr {

class TSearchHitList : public QAbstractItemModel {
  Q_OBJECT

public:
  // The columns: the title, shown with the hit's image, and the node's ID, which the view keeps hidden.
  enum { ColTitle, ColID, ColCount };

  // Images holds the images a hit's image number picks; it must outlive the list.
  explicit TSearchHitList(const TImageList& Images, QObject* Parent = nullptr);

  // A hit after the last one, shown at the next Publish. An image outside Images shows none.
  void Add(const UnicodeString& Title, int Image, const UnicodeString& ID);
  // Tells the views of the hits added since the last Publish.
  void Publish();
  // Drops every hit, published or not, and gives their memory back.
  void Clear();

  int Count() const { return FShown; }
  UnicodeString Title(int Row) const;
  UnicodeString ID(int Row) const;
  int Image(int Row) const;

  QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
  QModelIndex parent(const QModelIndex& Child) const override;
  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

private:
  // Where a hit's text starts in FText: its title, then its ID, which ends where the next hit's title
  // starts (or at the end of FText).
  struct THit {
    uint32_t Title;
    uint32_t ID;
    int32_t Image;
  };
  // A hit's title (ColTitle) or ID (ColID) as it lies in FText.
  std::u16string_view Text(int Row, int Column) const;

  const TImageList& FImages;
  std::vector<char16_t> FText;
  std::vector<THit> FHits;
  int FShown = 0;
};

// Publishes the hits added to a list when it goes out of scope, also when an error ends the search.
class TSearchHitsPublisher {
public:
  explicit TSearchHitsPublisher(TSearchHitList& List) : FList(List) {}
  ~TSearchHitsPublisher() { FList.Publish(); }
  TSearchHitsPublisher(const TSearchHitsPublisher&) = delete;
  TSearchHitsPublisher& operator=(const TSearchHitsPublisher&) = delete;

private:
  TSearchHitList& FList;
};

} // namespace qzr
