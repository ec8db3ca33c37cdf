// The HTML of the sample notes read back by Qt's QTextDocument (which honours class rules and inline
// styles): every run of text keeps the weight, slant, underline and colour of its text style and every
// paragraph its alignment and left margin; and the view's copy puts the selection as "HTML Format".
#include "widgets/SZevoVeveEdit.h"

#include "document/graphics/Graphics.h"
#include "document/io/ZVHTMLWriter.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVMarker.h"
#include "document/base/ZVUni.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFReader.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/PagedViewSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QRegularExpression>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace qzr;

namespace {

class PagedViewHTML : public testing::Test {
protected:
  void SetUp() override {
    InitializeDocumentLayout();
    RegisterGraphicClass(u"TPngImage");
    RegisterGraphicClass(u"TGIFImage");
  }
  void TearDown() override { FinalizeDocumentLayout(); }
};

// The page for QTextDocument: its style element without the comment around it (Qt would skip the rules),
// and without CSS comments, as Qt's CSS parser drops a rule whose selector a comment follows (valid CSS:
// tinycss2 reads those rules, see the HTML samples test of document/io).
QString ForQt(const std::string& html) {
  QString s = QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size()));
  s.replace(QStringLiteral("<style type=\"text/css\"><!--"), QStringLiteral("<style type=\"text/css\">"));
  s.replace(QStringLiteral("--></style>"), QStringLiteral("</style>"));
  s.replace(QRegularExpression(QStringLiteral("/\\*.*?\\*/")), QString());
  return s;
}

TEST_F(PagedViewHTML, QtReadsEveryRunAndParagraphAsItsStyles) {
  // The writers save the notes' pictures beside the page; they go to a scratch folder, not the test's own.
  const qzrtest::TempDir pictures;
  const UnicodeString path = Utf8ToUtf16(pictures.Path().string() + "/");
  for (const char* name : {"text", "lists", "links", "variants"})
    for (bool css : {true, false})
      for (TZVSaveOptions extra : {TZVSaveOptions(0), zvsoInlineCSS}) {
        if (!css && extra) continue;
        TZVStyle sheet;
        TCustomZevoVeve host;
        host.SetStyle(&sheet);
        TZevoVeveZVData& doc = host.Data();
        doc.ZVFOptions = ZVFReadEverythingOptions;
        TColor color = clNone;
        ASSERT_TRUE(ZVFLoadFile(doc, Utf8ToUtf16(qzrtest::SampleNotesDir() + name + ".zvf"), color, nullptr, nullptr));
        NormalizeDocument(doc, 0, true);
        TMemoryStream ms;
        int counter = 0;
        TColor current = clNone;
        const TZVSaveOptions options = zvsoUTF8 | extra;
        ASSERT_TRUE(css ? doc.HTMLCssWriteStream(ms, path, u"", u"img", u"", u"", u"", options, clNone, current, counter,
                                                 0, 0, 0, 0, nullptr, nullptr, nullptr)
                        : doc.HTMLWriteStream(ms, path, u"", u"img", options, clNone, counter, 0, 0, 0, 0, nullptr,
                                              nullptr));
        const std::vector<uint8_t> bytes = ms.ToBytes();
        QTextDocument qt;
        qt.setHtml(ForQt(std::string(bytes.begin(), bytes.end())));
        const QString plain = qt.toPlainText();
        const std::string where = std::string(name) + (css ? " css" : " plain") + (extra ? " inline" : "");
        int from = 0;
        int checked = 0;
        for (int i = 0; i < doc.CountItems(); ++i) {
          TCustomZVItemInfo* item = doc.ItemObjectAt(i);
          if (!item->IsTextItem()) continue;
          const int style = doc.StyleOfItem(*item);
          const TFontInfo* f = sheet.TextStyles()->GetItem(style);
          // Symbol-font letters are written as the characters they show; their code bytes are not on the page.
          if (f->FontName == u"Symbol" || f->FontName == u"Wingdings") continue;
          const TZVRawByteString& raw = doc.RawItemTextAt(i);
          const UnicodeString wide =
              RawToUnicodeString(item->IsUnicodeText() ? raw : AnsiToRawUnicode(doc.CodePageOfStyle(style), raw));
          const QString text = QString::fromStdU16String(wide).trimmed();
          if (text.size() < 2) continue;
          // A page shows a run of blanks as one.
          QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
          for (QString& w : words) w = QRegularExpression::escape(w);
          const QRegularExpressionMatch m =
              QRegularExpression(words.join(QStringLiteral("[\\s\\x{A0}]+"))).match(plain, from);
          ASSERT_TRUE(m.hasMatch()) << where << ": " << text.toStdString();
          const int at = static_cast<int>(m.capturedStart());
          from = static_cast<int>(m.capturedEnd());
          QTextCursor cursor(&qt);
          cursor.setPosition(at + 1);
          const QTextCharFormat format = cursor.charFormat();
          const std::string what = where + ": " + text.toStdString();
          EXPECT_EQ(format.fontWeight() >= QFont::Bold, (f->Style & fsBold) != 0) << what;
          EXPECT_EQ(format.fontItalic(), (f->Style & fsItalic) != 0) << what;
          EXPECT_EQ(format.fontUnderline(), (f->Style & fsUnderline) != 0) << what;
          const TColor c = f->Color == clWindowTextColor ? TColor(0) : f->Color;
          const QColor expected(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
          EXPECT_EQ(format.foreground().color().rgb(), expected.rgb()) << what;
          // The paragraph: its alignment and left margin.
          if (!item->IsParagraphStart()) continue;
          const TParaInfo* p = sheet.ParaStyles()->GetItem(item->ParaNo);
          const QTextBlockFormat block = cursor.blockFormat();
          const Qt::Alignment h = block.alignment() & Qt::AlignHorizontal_Mask;
          switch (p->Alignment) {
          case zvaCenter: EXPECT_EQ(h, Qt::AlignHCenter) << what; break;
          case zvaRight: EXPECT_EQ(h, Qt::AlignRight) << what; break;
          case zvaJustify: EXPECT_EQ(h, Qt::AlignJustify) << what; break;
          default: EXPECT_TRUE(h == Qt::AlignLeft || h == Qt::AlignLeading || h == 0) << what; break;
          }
          if (css && !doc.ItemObjectAt(i)->GetContinuesPara() && i > 0 &&
              doc.ItemObjectAt(i - 1)->StyleNo != zvsListMarker) {
            EXPECT_EQ(block.leftMargin(), sheet.LengthToPixels(p->LeftIndent)) << what;
          }
          ++checked;
        }
        EXPECT_GT(checked, 0) << where;
      }
}

TEST_F(PagedViewHTML, CopyPutsTheSelectionAsHtmlWithoutPictures) {
  TSZevoVeveEdit view;
  view.resize(900, 700);
  ASSERT_TRUE(qzrtest::LoadSampleNote(view, "pictures.zvf"));
  view.Format();
  view.SelectAll();
  QApplication::clipboard()->clear();
  view.CopyToClipboard();
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  ASSERT_TRUE(mime->hasHtml());
  const QString html = mime->html();
  EXPECT_TRUE(html.contains(QStringLiteral("charset=UTF-8")));
  EXPECT_FALSE(html.contains(QStringLiteral("<img")));
  EXPECT_FALSE(html.contains(QStringLiteral("<style"))); // inline CSS
  QTextDocument qt;
  qt.setHtml(html);
  EXPECT_FALSE(qt.toPlainText().trimmed().isEmpty());
  EXPECT_EQ(mime->text().simplified().left(10), qt.toPlainText().simplified().left(10));
}

} // namespace
