// The chooser of a card's address on its bus: "auto" or one of the addresses 0 to 15.
// OK returns kModalOk, Cancel, ESC or closing kModalCancel.
#pragma once

#include <cstdint>
#include <optional>

#include <QDialog>

class QComboBox;
class QPushButton;

namespace quillon {

// Value of the "auto" entry: the address is found automatically.
inline constexpr std::uint8_t kAutomaticAddress = 255;

class TISP_ADR : public QDialog {
  Q_OBJECT

 public:
  explicit TISP_ADR(QWidget* owner = nullptr);

  QComboBox* const CBadr;  // "auto" (255), then "0" to "15" (0 to 15)
  QPushButton* const Bok;
  QPushButton* const Bcancel;

  // Selects "auto" when rememberedAddress is above 15, else the entry of that address.
  void Preselect(std::uint16_t rememberedAddress);
  // The value of the selected entry; nullopt without a selection.
  std::optional<std::uint8_t> SelectedAddress() const;
  // Preselects from rememberedAddress and shows the dialog modally until it is confirmed
  // with a selection or cancelled: the chosen address (255 for "auto"), nullopt on Cancel.
  std::optional<std::uint8_t> ChooseAddress(std::uint16_t rememberedAddress);

  void setVisible(bool visible) override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace quillon
