// The viewer's entry point; the start routine itself is RunViewer (ViewerMain.h), which the tests share.
#include "app/ViewerMain.h"

int main(int argc, char** argv) { return qzr::RunViewer(argc, argv); }
