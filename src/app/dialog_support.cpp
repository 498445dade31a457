/*
 * Builds the dialogs' fonts from a family plus a style hint for its fallback, centres windows on a
 * point held inside a screen's work area, and gives dialogs key preview. A KeyPreview belongs to
 * its form and filters only the controls given to Watch; EscapeClicks builds one whose ESC clicks
 * the cancel button that SetUpOkCancel connected to kModalCancel.
 */
#include "app/dialog_support.h"

#include <algorithm>
#include <utility>

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace quillon {
namespace {

QFont PixelFont(const char* family, QFont::StyleHint hint, int pixelSize) {
  QFont font(QString::fromLatin1(family));
  font.setStyleHint(hint);
  font.setPixelSize(pixelSize);
  return font;
}

QRect WorkAreaOf(const QWidget& window, const QWidget* owner) {
  const QScreen* screen = owner != nullptr ? owner->screen() : window.screen();
  // The owner's screen comes first, then the window's, then the primary screen; with none, the
  // empty rectangle makes PlaceCentred skip the clamp.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

// Moves the window so that the middle of its client area is at centre, kept inside area.
void PlaceCentred(QWidget& window, QPoint centre, const QRect& area) {
  QPoint topLeft = centre - QPoint(window.width() / 2, window.height() / 2);
  if (area.isValid()) {
    // right() is the last pixel, so right() + 1 - width is the last left edge that fits: for area
    // 0..1023, a window 200 wide and centre x 1000, 900 is held at 824. max comes last, so a
    // window wider than the area keeps the area's left edge.
    topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - window.width())));
    topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - window.height())));
  }
  window.move(topLeft);
}

}  // namespace

QFont DialogFont(int pixelSize) { return PixelFont("MS Sans Serif", QFont::SansSerif, pixelSize); }

QFont FixedPitchFont(int pixelSize) { return PixelFont("Courier New", QFont::TypeWriter, pixelSize); }

void CentreOnOwner(QWidget& window, const QWidget* owner) {
  // Any widget may be passed; the dialog centres on that widget's top-level window.
  const QWidget* ownerWindow = owner != nullptr ? owner->window() : nullptr;
  const QRect area = WorkAreaOf(window, ownerWindow);
  if (ownerWindow == nullptr) {
    PlaceCentred(window, area.center(), area);
    return;
  }
  PlaceCentred(window, ownerWindow->geometry().center(), area);
}

void CentreOnScreen(QWidget& window) {
  const QRect area = WorkAreaOf(window, nullptr);
  PlaceCentred(window, area.center(), area);
}

KeyPreview::KeyPreview(QWidget& form, Handler handler) : QObject(&form), handler_(std::move(handler)) {}

void KeyPreview::Watch(std::initializer_list<QWidget*> controls) {
  for (QWidget* control : controls) control->installEventFilter(this);
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    Qt::KeyboardModifiers modifiers = key->modifiers();
    // Without the keypad flag, keypad keys match the same keys of the main block for handlers that
    // test modifiers.
    modifiers.setFlag(Qt::KeypadModifier, false);
    if (handler_(key->key(), modifiers)) return true;
  }
  return QObject::eventFilter(watched, event);
}

void SetUpOkCancel(QDialog& dialog, QPushButton* ok, const QRect& okPlace, QPushButton* cancel,
                   const QRect& cancelPlace) {
  ok->setObjectName(QStringLiteral("Bok"));
  ok->setGeometry(okPlace);
  ok->setDefault(true);
  // done() ends exec() with that modal result; with the dialog as context, the connection goes
  // when the dialog does.
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(kModalOk); });
  cancel->setObjectName(QStringLiteral("Bcancel"));
  cancel->setGeometry(cancelPlace);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(kModalCancel); });
}

void EscapeClicks(QDialog& dialog, QPushButton* cancel, std::initializer_list<QWidget*> watched) {
  auto* preview = new KeyPreview(dialog, [cancel](int key, Qt::KeyboardModifiers modifiers) {
    // Only plain ESC is taken; with a modifier the key goes on to the control.
    if (key != Qt::Key_Escape || modifiers != Qt::NoModifier) return false;
    cancel->click();
    return true;
  });
  preview->Watch(watched);
}

}  // namespace quillon
