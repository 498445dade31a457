#include "app/info_dialog.h"

#include <algorithm>

#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextCursor>

#include "app/ansi_text.h"
#include "app/dialog_support.h"

namespace quillon {
namespace {

constexpr int kCharWidth = 9;
constexpr int kLineHeight = 17;
// Room for the memo's border and inner margins around the text.
constexpr int kMemoPadding = 10;

// count * unit + kMemoPadding (unit > 0), held within the largest window size.
int MemoExtent(std::size_t count, int unit) {
  const auto maxCount = static_cast<std::size_t>((QWIDGETSIZE_MAX - kMemoPadding) / unit);
  return static_cast<int>(std::min(count, maxCount)) * unit + kMemoPadding;
}

}  // namespace

TISP_INFO::TISP_INFO(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      Minfo(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("ISP_INFO"));
  setWindowTitle(QStringLiteral("Info"));
  setFont(DialogFont(11));
  setSizeGripEnabled(false);
  resize(194, 74);

  Minfo->setObjectName(QStringLiteral("Minfo"));
  Minfo->setFont(FixedPitchFont(15));
  Minfo->setReadOnly(true);
  Minfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Minfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Minfo->setWordWrapMode(QTextOption::NoWrap);
  // The padding of the size rule covers the frame and the margins around the text; the text
  // layout wants one pixel more on each side than it draws, or a sized memo would scroll.
  Minfo->document()->setDocumentMargin(std::max(0, (kMemoPadding - 2 * Minfo->frameWidth() - 2) / 2));
  Minfo->setGeometry(rect());

  auto* preview = new KeyPreview(*this, [this](int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
      reject();
      return true;
    }
    // Ctrl+A, with or without Shift, as the control character 1 arrives either way.
    modifiers.setFlag(Qt::ShiftModifier, false);
    if (key == Qt::Key_A && modifiers == Qt::ControlModifier) {
      Minfo->selectAll();
      return true;
    }
    return false;
  });
  preview->Watch({Minfo, Minfo->viewport()});
}

void TISP_INFO::SetInfoText(std::string_view text, std::size_t longest, std::size_t lines) {
  const QSize target(MemoExtent(longest, kCharWidth), MemoExtent(lines, kLineHeight));
  const QSize difference = target - Minfo->size();
  if (!difference.isNull()) {
    resize(size() + difference);
    // A hidden window lays its memo out only when shown; keep the two in step now.
    Minfo->setGeometry(QRect(QPoint(0, 0), target));
  }

  QString shown = AnsiToQString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // The end of the last line opens no empty line of its own here: the memo, sized to the
  // lines, then holds them without scroll bars.
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  Minfo->setPlainText(shown);

  QTextCursor caret = Minfo->textCursor();
  caret.movePosition(QTextCursor::End);
  Minfo->setTextCursor(caret);
}

void TISP_INFO::setVisible(bool visible) {
  if (visible && !isVisible()) CentreOnScreen(*this);
  QDialog::setVisible(visible);
}

void TISP_INFO::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Scroll bars that the text's first layout in the window's old size called for would keep
  // each other needed; decide them afresh in the size the window is shown in.
  for (const Qt::ScrollBarPolicy policy : {Qt::ScrollBarAlwaysOff, Qt::ScrollBarAsNeeded}) {
    Minfo->setHorizontalScrollBarPolicy(policy);
    Minfo->setVerticalScrollBarPolicy(policy);
  }
}

void TISP_INFO::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  Minfo->setGeometry(rect());
}

}  // namespace quillon
