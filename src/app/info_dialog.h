// The information window: a read-only text that fills the window, sized to its text.
// Ctrl+A selects the whole text, ESC closes the window.
#pragma once

#include <cstddef>
#include <string_view>

#include <QDialog>

class QPlainTextEdit;

namespace quillon {

class TISP_INFO : public QDialog {
  Q_OBJECT

 public:
  explicit TISP_INFO(QWidget* owner = nullptr);

  QPlainTextEdit* const Minfo;

  // Shows text (a byte string whose lines end with "\r\n") with the caret at its end and
  // nothing selected, and sizes the window so that the memo becomes longest * 9 + 10 pixels
  // wide and lines * 17 + 10 pixels high: the window grows or shrinks by the difference.
  void SetInfoText(std::string_view text, std::size_t longest, std::size_t lines);

  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace quillon
