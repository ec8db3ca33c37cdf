// The program's start routine: unit initialisations, application object, UI services, main window, message
// loop, and the reverse on the way out.
#include "app/ViewerMain.h"

#include "app/CommandLine.h"
#include "app/ErrorBox.h"
#include "app/MainFrm.h"
#include "app/EditFrm.h"
#include "app/ViewerUIServices.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/io/ZVStartup.h"
#include "engine/access/VDBSession.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/data/VDBExpression.h"

#include <QApplication>
#include <memory>

namespace qzr {

namespace {

// The last line of defence: handlers catch their own failures, but nothing may unwind through Qt.
class TViewerApplication : public QApplication {
public:
  using QApplication::QApplication;

  bool notify(QObject* Receiver, QEvent* Event) override {
    try {
      return QApplication::notify(Receiver, Event);
    } catch (...) {
      ShowCurrentException(u"QZR Viewer");
      return false;
    }
  }
};

} // namespace

TProgramUnits::TProgramUnits() {
  // The engine parses filters, locate conditions and default values with the SQL layer's expressions.
  SQLExpressionsInstall();
  // The built-in MEMORY and TEMP databases, the session list and the default session.
  VDBAccessInitialize();
  // The document model, then the layout's hooks by which table cells are formatted and painted.
  InitializeDocumentLayout();
  // The viewer's pictures: the classes notes name, kept as they are by the HTML writers.
  EditFrmInitialization();
}

TProgramUnits::~TProgramUnits() {
  FinalizeDocumentLayout();
  // Whatever is still connected goes here, before the engine's expressions do.
  VDBAccessFinalize();
  SetExpressionFactory(nullptr);
}

int RunViewer(int argc, char** argv, const TMessageLoop& Loop) {
  // Before anything else: documents, pictures and the clipboard formats must be usable by the first window.
  TProgramUnits units;
  // Taken before Qt takes its own options out of argv (it would swallow "-name", one of ours, together with
  // "-style", "-display" and the like).
  SetParamStrings(ParamsFromArgv(argc, argv));
  std::unique_ptr<TViewerApplication> app;
  if (!QApplication::instance())
    app = std::make_unique<TViewerApplication>(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QZR Viewer"));
  TViewerUIServices services;
  TUIServicesScope servicesScope(services);
  TMainForm mainForm;
  mainForm.show();
  return Loop ? Loop(mainForm) : QApplication::exec();
}

} // namespace qzr
