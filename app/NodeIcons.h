// The images of the note tree and the folder list, drawn here at 16 x 16 pixels: the top node (a bound
// book), a note (a page with a folded corner), a closed and an open folder, in that order of index.
#pragma once

#include <QIcon>

#include <vector>

namespace qzr {

enum TNodeIconIndex : int { niTopNode = 0, niNote = 1, niFolderClosed = 2, niFolderOpen = 3, niCount = 4 };

// NodeIconList: the four images, by index.
std::vector<QIcon> MakeNodeIconList();

} // namespace qzr
