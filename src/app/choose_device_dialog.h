// The chooser with one drop-down list: "Choose device" when a firmware does not say which
// device it is for, "Choose firmware" when the program carries several. The caller fills
// the caption, the explanation, the entries and the button captions and shows it modally;
// OK returns kModalOk (with or without a selection), Cancel, ESC or closing kModalCancel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace quillon {

class TISP_CH : public QDialog {
  Q_OBJECT

 public:
  explicit TISP_CH(QWidget* owner = nullptr);

  QLabel* const STinfo;          // the explanation
  QComboBox* const CBhardware;   // the entries, kept sorted; each carries a 16-bit value
  QPushButton* const Bok;
  QPushButton* const Bcancel;

  // Removes every entry.
  void ClearEntries();
  // Adds an entry at its sorted place (letters compared without regard to case; equal texts
  // keep the order they were added in). The selection stays as it was.
  void AddEntry(const QString& text, std::uint16_t value);
  void SelectNone();
  // Selects the entry that was added n-th (from 0) since the last ClearEntries; false when
  // there is no such entry (the selection is then unchanged).
  bool SelectAdded(std::size_t n);
  // The value of the selected entry; nullopt without a selection.
  std::optional<std::uint16_t> SelectedValue() const;

  void setVisible(bool visible) override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace quillon
