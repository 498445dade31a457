/*
 * Builds a fixed-size modal dialog whose combo box lists "auto", then the addresses 0 to 15, each
 * entry carrying its number as item data. Preselect picks an entry from a remembered address,
 * SelectedAddress reads the current entry's data back, and ChooseAddress runs exec() until OK
 * comes with a selection. Cancel, ESC and closing all end through reject() with kModalCancel.
 */
#include "app/card_address_dialog.h"

#include <QComboBox>
#include <QPushButton>
#include <QShowEvent>

#include "app/dialog_support.h"

namespace quillon {
namespace {

// Highest address listed; Preselect maps anything above it to the "auto" entry.
constexpr std::uint16_t kHighestAddress = 15;

}  // namespace

TISP_ADR::TISP_ADR(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      CBadr(new QComboBox(this)),
      Bok(new QPushButton(QStringLiteral("&Ok"), this)),
      Bcancel(new QPushButton(QStringLiteral("Cance&l"), this)) {
  setObjectName(QStringLiteral("ISP_ADR"));
  setWindowTitle(QStringLiteral("Choose card address"));
  setFont(DialogFont(11));
  setFixedSize(256, 174);

  CBadr->setObjectName(QStringLiteral("CBadr"));
  CBadr->setGeometry(56, 40, 144, 21);
  CBadr->setEditable(false);
  CBadr->setMaxVisibleItems(17);
  CBadr->addItem(QStringLiteral("auto"), QVariant(static_cast<uint>(kAutomaticAddress)));
  for (uint address = 0; address <= kHighestAddress; ++address)
    CBadr->addItem(QString::number(address), QVariant(address));

  SetUpOkCancel(*this, Bok, QRect(84, 88, 88, 25), Bcancel, QRect(68, 128, 121, 25));

  setTabOrder(CBadr, Bok);
  setTabOrder(Bok, Bcancel);

  EscapeClicks(*this, Bcancel, {CBadr, Bok, Bcancel});
}

void TISP_ADR::Preselect(std::uint16_t rememberedAddress) {
  // For example, 7 selects entry "7", while 16 or 255 selects "auto", whose data is
  // kAutomaticAddress.
  const uint wanted = rememberedAddress > kHighestAddress ? uint{kAutomaticAddress} : uint{rememberedAddress};
  CBadr->setCurrentIndex(CBadr->findData(QVariant(wanted)));
}

std::optional<std::uint8_t> TISP_ADR::SelectedAddress() const {
  const int selected = CBadr->currentIndex();
  if (selected < 0) return std::nullopt;
  // The mask keeps the low byte; every stored value (0 to 15, or 255) already fits in it.
  return static_cast<std::uint8_t>(CBadr->itemData(selected).toUInt() & 0xFFu);
}

std::optional<std::uint8_t> TISP_ADR::ChooseAddress(std::uint16_t rememberedAddress) {
  Preselect(rememberedAddress);
  // OK without a selection shows the dialog again instead of returning.
  for (;;) {
    if (exec() != kModalOk) return std::nullopt;
    if (const std::optional<std::uint8_t> address = SelectedAddress()) return address;
  }
}

void TISP_ADR::setVisible(bool visible) {
  // Centred only on the change from hidden to shown, so a repeated show does not move the dialog.
  if (visible && !isVisible()) CentreOnOwner(*this, parentWidget());
  QDialog::setVisible(visible);
}

void TISP_ADR::reject() { done(kModalCancel); }

void TISP_ADR::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CBadr->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace quillon
