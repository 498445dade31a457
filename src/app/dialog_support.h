// What the small dialogs share: their fonts, window decorations, modal results, placement
// and the key preview that lets a dialog see keys before its controls.
#pragma once

#include <functional>
#include <initializer_list>

#include <QFont>
#include <QObject>

class QDialog;
class QPushButton;
class QRect;
class QWidget;

namespace quillon {

// Modal results of the dialogs' buttons.
inline constexpr int kModalOk = 1;
inline constexpr int kModalCancel = 2;

// The dialogs' own font, "MS Sans Serif" at the given pixel size (a sans-serif face where
// that family is not installed).
QFont DialogFont(int pixelSize);
// "Courier New" at the given pixel size (a fixed-pitch face where it is not installed).
QFont FixedPitchFont(int pixelSize);

// Puts the window in the middle of the owner's window (of the screen's work area without an
// owner), kept inside the work area of the owner's screen.
void CentreOnOwner(QWidget& window, const QWidget* owner);
// Puts the window in the middle of its screen's work area.
void CentreOnScreen(QWidget& window);

// Key preview: every key press that reaches one of the watched controls is offered to the
// handler first; a handler that returns true has consumed it.
class KeyPreview final : public QObject {
 public:
  using Handler = std::function<bool(int key, Qt::KeyboardModifiers modifiers)>;
  KeyPreview(QWidget& form, Handler handler);
  void Watch(std::initializer_list<QWidget*> controls);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Handler handler_;
};

// The Ok and Cancel buttons every dialog ends with: their names, places and modal results
// (Ok is the default button).
void SetUpOkCancel(QDialog& dialog, QPushButton* ok, const QRect& okPlace, QPushButton* cancel,
                   const QRect& cancelPlace);
// ESC anywhere in the dialog, the watched controls included, is a click on cancel.
void EscapeClicks(QDialog& dialog, QPushButton* cancel, std::initializer_list<QWidget*> watched);

}  // namespace quillon
