/*
 * Builds the fixed-size "Choose which ones you want to update" dialog around a single-selection
 * check list. Each entry keeps its 16-bit object in the item's user-role data, its enabled state
 * in the item flags and its checked state in the item's check state. Every accessor looks the item
 * up by index, so a missing item reads as false or 0 and the setters do nothing for it. All and
 * None both go through CheckEnabled, which touches enabled entries only, and SetListHeight resizes
 * the list and the window together.
 */
#include "app/module_list_dialog.h"

#include <algorithm>

#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>

#include "app/dialog_support.h"

namespace quillon {
namespace {

// The object is stored under this role as an unsigned int and is masked back to 16 bits when it is
// read.
constexpr int kObjectRole = Qt::UserRole;
constexpr int kItemHeight = 16;
constexpr int kListTop = 16;
constexpr int kListHeight = 68;
// Default client height: 16 pixels above the list, 68 of list and 18 below it, so the two margins
// together are 34 pixels.
constexpr int kClientHeight = 102;

// Every row of the check list is kItemHeight pixels high.
class FixedRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Only the height is forced; the width still comes from the style, so long texts are measured as
  // usual.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight};
  }
};

}  // namespace

TISP_EXP::TISP_EXP(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      CLBexp(new QListWidget(this)),
      Ball(new QPushButton(QStringLiteral("&All"), this)),
      Bnone(new QPushButton(QStringLiteral("&None"), this)),
      Bok(new QPushButton(QStringLiteral("&Ok"), this)),
      Bcancel(new QPushButton(QStringLiteral("Cance&l"), this)) {
  setObjectName(QStringLiteral("ISP_EXP"));
  setWindowTitle(QStringLiteral("Choose which ones you want to update"));
  setFont(DialogFont(11));
  // The size is fixed, so the operator cannot resize the window; only SetListHeight changes its
  // height afterwards.
  setFixedSize(944, kClientHeight);

  CLBexp->setObjectName(QStringLiteral("CLBexp"));
  CLBexp->setGeometry(16, kListTop, 721, kListHeight);
  CLBexp->setFont(FixedPitchFont(13));
  CLBexp->setUniformItemSizes(true);
  CLBexp->setItemDelegate(new FixedRowDelegate(CLBexp));
  CLBexp->setSelectionMode(QAbstractItemView::SingleSelection);

  Ball->setObjectName(QStringLiteral("Ball"));
  Ball->setGeometry(746, 16, 72, 25);
  connect(Ball, &QPushButton::clicked, this, [this] { BallClick(); });

  Bnone->setObjectName(QStringLiteral("Bnone"));
  Bnone->setGeometry(746, 48, 72, 25);
  connect(Bnone, &QPushButton::clicked, this, [this] { BnoneClick(); });

  SetUpOkCancel(*this, Bok, QRect(859, 16, 54, 25), Bcancel, QRect(842, 48, 88, 25));

  setTabOrder(CLBexp, Ball);
  setTabOrder(Ball, Bnone);
  setTabOrder(Bnone, Bok);
  setTabOrder(Bok, Bcancel);
}

void TISP_EXP::ClearEntries() { CLBexp->clear(); }

int TISP_EXP::AddEntry(const QString& text, std::uint16_t object, bool enabled, bool checked) {
  auto* item = new QListWidgetItem(text, CLBexp);
  // Stored as an unsigned int so that EntryObject can read it back with toUInt.
  item->setData(kObjectRole, QVariant(static_cast<uint>(object)));
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  // The item was given CLBexp as its list when it was created, which appends it, so it is always
  // the last row.
  const int index = CLBexp->count() - 1;
  SetEntryEnabled(index, enabled);
  return index;
}

int TISP_EXP::EntryCount() const { return CLBexp->count(); }

std::uint16_t TISP_EXP::EntryObject(int index) const {
  const QListWidgetItem* item = CLBexp->item(index);
  // toUInt on missing data yields 0, so an item without an object also reads as 0.
  return item != nullptr ? static_cast<std::uint16_t>(item->data(kObjectRole).toUInt() & 0xFFFFu) : 0;
}

bool TISP_EXP::EntryEnabled(int index) const {
  const QListWidgetItem* item = CLBexp->item(index);
  return item != nullptr && item->flags().testFlag(Qt::ItemIsEnabled);
}

void TISP_EXP::SetEntryEnabled(int index, bool enabled) {
  QListWidgetItem* item = CLBexp->item(index);
  if (item == nullptr) return;
  // Selectable and user-checkable are always set. Leaving out ItemIsEnabled is what stops the
  // operator from toggling the entry, and CheckEnabled tests the same flag; for example, after
  // SetEntryEnabled(2, false), BallClick leaves entry 2 as it was.
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
  if (enabled) flags |= Qt::ItemIsEnabled;
  item->setFlags(flags);
}

bool TISP_EXP::EntryChecked(int index) const {
  const QListWidgetItem* item = CLBexp->item(index);
  return item != nullptr && item->checkState() == Qt::Checked;
}

void TISP_EXP::SetEntryChecked(int index, bool checked) {
  if (QListWidgetItem* item = CLBexp->item(index)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

std::vector<bool> TISP_EXP::CheckedStates() const {
  std::vector<bool> states;
  states.reserve(static_cast<std::size_t>(CLBexp->count()));
  for (int i = 0; i < CLBexp->count(); ++i) states.push_back(EntryChecked(i));
  return states;
}

void TISP_EXP::SetListHeight(int height) {
  // The list's margins above and below stay as they are, within the largest window size.
  const int listHeight = std::clamp(height, 0, QWIDGETSIZE_MAX - (kClientHeight - kListHeight));
  CLBexp->resize(CLBexp->width(), listHeight);
  setFixedSize(width(), kClientHeight - kListHeight + listHeight);
}

void TISP_EXP::BallClick() { CheckEnabled(true); }

void TISP_EXP::BnoneClick() { CheckEnabled(false); }

void TISP_EXP::CheckEnabled(bool checked) {
  for (int i = 0; i < CLBexp->count(); ++i)
    if (EntryEnabled(i)) SetEntryChecked(i, checked);
}

// ESC and closing the window end up here, so they return kModalCancel as the dialog's result
// instead of QDialog's own Rejected code.
void TISP_EXP::reject() { done(kModalCancel); }

}  // namespace quillon
