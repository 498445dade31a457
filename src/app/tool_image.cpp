/*
 * Finds a tool-bar picture in the ":/Data" resource folder by a name match that ignores case,
 * keeps it together with the enabled flag, draws it at the widget's top-left corner, and emits
 * clicked when the left button is released inside the widget while the flag is set.
 */
#include "app/tool_image.h"

#include <QDir>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "core/helpers.h"

namespace quillon {
namespace {

// The program's resources of type "Data".
constexpr char kDataFolder[] = ":/Data";

}  // namespace

TToolImage::TToolImage(QWidget* parent) : QWidget(parent) { resize(kSize, kSize); }

QImage TToolImage::LoadDataPicture(const QString& resourceName) {
  const std::string wanted = resourceName.toStdString();
  const QDir folder(QString::fromLatin1(kDataFolder));
  // Entries are scanned in name order and the first match wins; a matching file that is not a
  // picture still gives a null QImage.
  for (const QString& entry : folder.entryList(QDir::Files, QDir::Name)) {
    if (SameTextIgnoringCase(entry.toStdString(), wanted)) return QImage(folder.filePath(entry));
  }
  return QImage();
}

bool TToolImage::SetImage(bool enabled, const QString& resourceName) {
  // The flag is stored before the load, so a failed load still changes whether clicks count.
  enabled_ = enabled;
  picture_ = LoadDataPicture(resourceName);
  update();
  return !picture_.isNull();
}

bool TToolImage::EnableImage(const QString& resourceName) { return SetImage(true, resourceName); }

bool TToolImage::DisableImage(const QString& resourceName) { return SetImage(false, resourceName); }

void TToolImage::paintEvent(QPaintEvent* /*event*/) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), picture_);
}

void TToolImage::mouseReleaseEvent(QMouseEvent* event) {
  // The release must fall inside the widget, so pressing, dragging off and releasing outside gives
  // no click; other releases go to the base class.
  if (event->button() == Qt::LeftButton && enabled_ && rect().contains(event->position().toPoint())) {
    event->accept();
    emit clicked();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace quillon
