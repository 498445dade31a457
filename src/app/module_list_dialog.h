// The check list of bus modules to update. The bus discovery fills one entry per module that
// answered (its text, its bus address as the entry's object, enabled and checked states);
// the operator checks the modules to update. OK returns kModalOk, Cancel, ESC or closing
// kModalCancel.
#pragma once

#include <cstdint>
#include <vector>

#include <QDialog>

class QListWidget;
class QPushButton;

namespace quillon {

class TISP_EXP : public QDialog {
  Q_OBJECT

 public:
  explicit TISP_EXP(QWidget* owner = nullptr);

  QListWidget* const CLBexp;  // one checkable entry per module
  QPushButton* const Ball;    // checks every enabled entry
  QPushButton* const Bnone;   // unchecks every enabled entry
  QPushButton* const Bok;
  QPushButton* const Bcancel;

  void ClearEntries();
  // Adds an entry at the end and returns its index. A disabled entry cannot be changed by
  // the operator, nor by "All" and "None".
  int AddEntry(const QString& text, std::uint16_t object, bool enabled, bool checked);
  int EntryCount() const;
  // The accessors below take an index from 0 to EntryCount() - 1; other indexes read as
  // false / 0 and are ignored by the setters.
  std::uint16_t EntryObject(int index) const;
  bool EntryEnabled(int index) const;
  void SetEntryEnabled(int index, bool enabled);
  bool EntryChecked(int index) const;
  void SetEntryChecked(int index, bool checked);
  // The checked state of every entry, in list order.
  std::vector<bool> CheckedStates() const;

  // Sets the list's height; the window grows or shrinks with it (the list's margins stay).
  void SetListHeight(int height);

  void BallClick();
  void BnoneClick();

  void reject() override;

 private:
  void CheckEnabled(bool checked);
};

}  // namespace quillon
