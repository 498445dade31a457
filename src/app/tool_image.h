// A small picture button of the main window's tool bar. It shows one of two pictures from
// the program's "Data" resources, one for the enabled and one for the disabled look, and
// reports a click only while it is enabled. Its hint is the widget's tool tip.
//
// The enabled state is the one EnableImage and DisableImage set: picture and clickability
// always change together. The widget itself stays enabled, so the hint shows in both looks.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace quillon {

class TToolImage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 31;

  explicit TToolImage(QWidget* parent = nullptr);

  // Enabled := true (false) and show the picture of that resource name. The name is matched
  // without regard to case. Answers false, and shows no picture, when there is no such
  // resource or it is not a picture; the enabled state changes in any case.
  bool EnableImage(const QString& resourceName);
  bool DisableImage(const QString& resourceName);
  bool IsEnabledImage() const { return enabled_; }
  const QImage& Picture() const { return picture_; }

  // The picture stored under the resource name in ":/Data"; a null image when there is none.
  static QImage LoadDataPicture(const QString& resourceName);

  QSize sizeHint() const override { return QSize(kSize, kSize); }

 signals:
  // The left mouse button was released over the enabled tool image.
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool SetImage(bool enabled, const QString& resourceName);

  bool enabled_ = false;
  QImage picture_;
};

}  // namespace quillon
