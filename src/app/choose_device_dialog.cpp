/*
 * Builds a modal chooser with an explanation label and a combo box whose entries carry two
 * item-data roles: the caller's 16-bit value and the order in which they were added. AddEntry
 * keeps the list sorted by text while recording that order, so SelectAdded can find an entry by
 * when it was added rather than by where it sits. SelectedValue reads the value role of the
 * current entry.
 */
#include "app/choose_device_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "app/dialog_support.h"

namespace quillon {
namespace {

// Qt::UserRole is also the role insertItem stores its user data under, so the value given to
// insertItem is read back through this role.
constexpr int kValueRole = Qt::UserRole;
constexpr int kAddedRole = Qt::UserRole + 1;

}  // namespace

TISP_CH::TISP_CH(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      STinfo(new QLabel(this)),
      CBhardware(new QComboBox(this)),
      Bok(new QPushButton(QStringLiteral("&Ok"), this)),
      Bcancel(new QPushButton(QStringLiteral("Cance&l"), this)) {
  setObjectName(QStringLiteral("ISP_CH"));
  setFont(DialogFont(11));
  setFixedSize(488, 210);

  STinfo->setObjectName(QStringLiteral("STinfo"));
  STinfo->setGeometry(12, 16, 464, 49);
  STinfo->setFont(DialogFont(13));
  STinfo->setWordWrap(true);
  STinfo->setTextFormat(Qt::PlainText);
  STinfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  CBhardware->setObjectName(QStringLiteral("CBhardware"));
  CBhardware->setGeometry(12, 88, 464, 21);
  CBhardware->setEditable(false);
  CBhardware->setMaxVisibleItems(12);
  CBhardware->setInsertPolicy(QComboBox::NoInsert);

  SetUpOkCancel(*this, Bok, QRect(200, 128, 88, 25), Bcancel, QRect(183, 168, 121, 25));

  setTabOrder(CBhardware, Bok);
  setTabOrder(Bok, Bcancel);

  EscapeClicks(*this, Bcancel, {STinfo, CBhardware, Bok, Bcancel});
}

void TISP_CH::ClearEntries() { CBhardware->clear(); }

void TISP_CH::AddEntry(const QString& text, std::uint16_t value) {
  const int selected = CBhardware->currentIndex();
  const int count = CBhardware->count();
  int at = count;
  // Inserts before the first entry that compares greater, so an equal text goes after those
  // already there: adding "b", "A", "a" gives "A", "a", "b".
  for (int i = 0; i < count; ++i) {
    if (QString::compare(text, CBhardware->itemText(i), Qt::CaseInsensitive) < 0) {
      at = i;
      break;
    }
  }
  CBhardware->insertItem(at, text, QVariant(static_cast<uint>(value)));
  // The count before insertion equals the number of entries added since the last ClearEntries, so
  // the n-th added entry gets n.
  CBhardware->setItemData(at, QVariant(count), kAddedRole);
  // The first entry of an empty list would otherwise become selected by itself.
  if (selected < 0) CBhardware->setCurrentIndex(-1);
}

void TISP_CH::SelectNone() { CBhardware->setCurrentIndex(-1); }

bool TISP_CH::SelectAdded(std::size_t n) {
  for (int i = 0; i < CBhardware->count(); ++i) {
    const QVariant added = CBhardware->itemData(i, kAddedRole);
    // A linear scan is needed because sorting has moved entries away from their added order;
    // isValid skips entries without this role.
    if (added.isValid() && added.toULongLong() == n) {
      CBhardware->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

std::optional<std::uint16_t> TISP_CH::SelectedValue() const {
  const int selected = CBhardware->currentIndex();
  if (selected < 0) return std::nullopt;
  // The mask keeps the 16 bits that AddEntry stored.
  return static_cast<std::uint16_t>(CBhardware->itemData(selected, kValueRole).toUInt() & 0xFFFFu);
}

void TISP_CH::setVisible(bool visible) {
  if (visible && !isVisible()) CentreOnOwner(*this, parentWidget());
  QDialog::setVisible(visible);
}

void TISP_CH::reject() { done(kModalCancel); }

void TISP_CH::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CBhardware->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace quillon
