// The about box: the program's name, home page (a link handed to the desktop) and version, and a button
// captioned in the current language that closes it.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

namespace qzr {

class TMainForm;

// The product's home page, opened by the about box, and its text as the box shows it.
inline constexpr char16_t AboutHomepage[] = u"https://qzrviewer.example.org";
inline constexpr char16_t AboutHomepageText[] = u"qzrviewer.example.org";
inline constexpr char16_t AboutVersion[] = u"2.1.0.0";

class TAboutForm : public QDialog {
  Q_OBJECT

public:
  // Owner gives the parent window and the language; without one the box speaks English.
  explicit TAboutForm(TMainForm* Owner);

  QGroupBox* GroupBox = nullptr;
  QLabel* LabelAppName = nullptr;
  QLabel* LabelHomepage1 = nullptr;
  QLabel* Label1 = nullptr; // the home page link
  QLabel* LabelVersion1 = nullptr;
  QLabel* LabelVersion2 = nullptr;
  QLabel* Label2 = nullptr; // the maker's notice
  QWidget* BottomPanel = nullptr;
  QPushButton* BtnOk = nullptr;

  void BtnOkClick();
  void Label1Click();
  void Label1MouseEnter();
  void Label1MouseLeave();

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void FormCreate(TMainForm* Owner);
};

} // namespace qzr
