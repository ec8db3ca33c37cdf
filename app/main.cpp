// The viewer's start routine: keeps the command line before Qt takes its own options out of argv (Qt
// would swallow "-name", one of ours, together with "-style", "-display" and the like), brings up the
// application with the real UI services, shows the main window and runs the event loop.
#include "app/CommandLine.h"
#include "app/ErrorBox.h"
#include "app/MainFrm.h"
#include "platform/qt/QtUIServices.h"

#include <QApplication>

namespace {

// The last line of defence: handlers catch their own failures, but nothing may unwind through Qt.
class TViewerApplication : public QApplication {
public:
  using QApplication::QApplication;

  bool notify(QObject* Receiver, QEvent* Event) override {
    try {
      return QApplication::notify(Receiver, Event);
    } catch (...) {
      qzr::ShowCurrentException(u"QZR Viewer");
      return false;
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  qzr::SetParamStrings(qzr::ParamsFromArgv(argc, argv));
  TViewerApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QZR Viewer"));
  qzr::TQtUIServices services;
  qzr::TUIServicesScope servicesScope(services);
  qzr::TMainForm mainForm;
  mainForm.show();
  return app.exec();
}
