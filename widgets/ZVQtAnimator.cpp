#include "widgets/ZVQtAnimator.h"

#include "document/graphics/Graphics.h"
#include "document/model/CZVData.h"
#include "widgets/ZVQtCanvas.h"

#include <QBuffer>
#include <QMovie>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

namespace qzr {

namespace {

std::map<TCustomZVData*, QPointer<QWidget>>& AnimatedViews() {
  static std::map<TCustomZVData*, QPointer<QWidget>> views;
  return views;
}

int GLiveAnimators = 0;

class TZVQtMovieAnimator : public TZVAnimator {
public:
  TZVQtMovieAnimator(const TGIFImage& picture, QWidget* viewport)
      : PictureId(picture.Id()), Viewport(viewport) {
    ++GLiveAnimators;
    const std::vector<uint8_t> bytes = picture.SaveToBytes();
    Buffer.setData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    Buffer.open(QIODevice::ReadOnly);
    Movie = std::make_unique<QMovie>(&Buffer, QByteArray("gif"));
    QObject::connect(Movie.get(), &QMovie::frameChanged, Movie.get(), [this](int) { FrameChanged(); });
  }
  ~TZVQtMovieAnimator() override {
    // The movie goes first: it reads from the buffer.
    Movie.reset();
    --GLiveAnimators;
  }

  // A picture of more than one frame; a still one is drawn as any picture.
  bool Animates() const { return Movie->isValid() && Movie->frameCount() != 1; }
  void Start() { Movie->start(); }
  bool Running() const { return Movie->state() == QMovie::Running; }

  void Draw(TZVCanvas& canvas, const TZVRect& content) override {
    auto* qt = dynamic_cast<TZVQtCanvas*>(&canvas);
    QPainter* painter = qt ? qt->Painter() : nullptr;
    const QImage frame = Movie->currentImage();
    if (!painter || frame.isNull()) {
      if (Item && Item->Image) canvas.DrawPicture(content, *Item->Image);
      return;
    }
    const QRectF box(content.Left, content.Top, double(content.Right) - content.Left,
                     double(content.Bottom) - content.Top);
    if (painter->device() == Viewport.data()) {
      Shown = painter->worldTransform().mapRect(box).toAlignedRect();
      AwaitingPaint = false;
      if (Movie->state() == QMovie::Paused) Movie->setPaused(false); // in view again
    }
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(box, frame);
    painter->restore();
  }

  const uint64_t PictureId;     // the picture whose bytes the movie plays
  const QPointer<QWidget> Viewport;

private:
  // Scrolling moves the picture without telling it, so where it was painted last says little: a frame whose
  // repaint did not draw the picture again shows that it is out of view.
  void FrameChanged() {
    QWidget* viewport = Viewport.data();
    if (!viewport || !viewport->isVisible() || Shown.isEmpty() || !viewport->rect().intersects(Shown) ||
        AwaitingPaint) {
      Movie->setPaused(true); // unseen: no frames until it is painted again
      AwaitingPaint = false;
      return;
    }
    AwaitingPaint = true;
    viewport->update(Shown.adjusted(-1, -1, 1, 1));
  }

  QBuffer Buffer;
  std::unique_ptr<QMovie> Movie;
  QRect Shown; // in the viewport, where the picture was painted last
  bool AwaitingPaint = false; // a frame asked for a repaint that has not drawn the picture yet
};

std::unique_ptr<TZVAnimator> MakeAnimator(TZVGraphicItemInfo& item, TCustomZVData* zvData,
                                          std::unique_ptr<TZVAnimator> current) {
  const auto* gif = dynamic_cast<const TGIFImage*>(item.Image);
  if (!gif || !zvData) return nullptr;
  const auto view = AnimatedViews().find(zvData->GetOutermostData());
  if (view == AnimatedViews().end() || !view->second) return nullptr;
  if (auto* same = dynamic_cast<TZVQtMovieAnimator*>(current.get());
      same && same->PictureId == gif->Id() && same->Viewport == view->second)
    return current;
  auto animator = std::make_unique<TZVQtMovieAnimator>(*gif, view->second.data());
  if (!animator->Animates()) return nullptr;
  animator->Start();
  return animator;
}

} // namespace

void RegisterZVQtAnimatedView(TCustomZVData* doc, QWidget* viewport) {
  AnimatedViews()[doc] = viewport;
  ZVAnimatorFactory = MakeAnimator;
}

void UnregisterZVQtAnimatedView(TCustomZVData* doc) { AnimatedViews().erase(doc); }

bool ZVQtAnimatorRunning(const TZVAnimator* animator) {
  const auto* movie = dynamic_cast<const TZVQtMovieAnimator*>(animator);
  return movie && movie->Running();
}

int ZVQtLiveAnimators() { return GLiveAnimators; }

} // namespace qzr
