/*
 * Keeps the panel's radio buttons in step with PortNames. ListPorts rebuilds both from the
 * registry names plus ExtraPort, capped at kMaxPorts, under a new holder widget, and then checks
 * "none". PortClick maps the checked button back to a name in ctx_.SelectedPort and then calls
 * OnPortClick; CheckButton sends checks made from code through it as well. CheckAvail enables the
 * buttons, briefly opening each port over the serial link when probing, and leaves the link
 * closed.
 */
#include "app/port_panel.h"

#include <algorithm>
#include <cstddef>

#include <QRadioButton>
#include <QScrollBar>

#include "app/ansi_text.h"
#include "core/context.h"
#include "link/port_registry.h"
#include "link/serial_link.h"
#include "link/settle_delay.h"

namespace quillon {
namespace {

constexpr int kDefaultWidth = 98;
constexpr int kDefaultHeight = 124;
constexpr std::int32_t kDefaultLeft = 8;
constexpr std::int32_t kDefaultTop = 8;
constexpr std::int32_t kDefaultRowHeight = 17;
constexpr int kButtonWidth = 64;
// Room kept below the last button when the list scrolls.
constexpr int kScrollMargin = 8;
// Positions are kept within this range, so that 256 rows still fit a widget's coordinates.
constexpr std::int32_t kCoordinateLimit = 32767;

// These settings are used only to test whether a port can be opened.
constexpr std::int32_t kProbeBps = 115200;
constexpr char kProbeParity = 'N';

}  // namespace

TPortPanel::TPortPanel(Context& ctx, SerialLink& link, EventPump& pump, QWidget* parent)
    : QScrollArea(parent), ctx_(ctx), link_(link), pump_(pump) {
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setTracking(true);
}

void TPortPanel::ListPorts(std::int32_t left, std::int32_t top, bool accel, std::int32_t rowHeight) {
  // Defaults apply only when all three are 0; if any one is nonzero, the given values are used as
  // they are and the panel keeps its current size.
  if (left == 0 && top == 0 && rowHeight == 0) {
    left = kDefaultLeft;
    top = kDefaultTop;
    rowHeight = kDefaultRowHeight;
    resize(kDefaultWidth, kDefaultHeight);
  }
  left = std::clamp(left, -kCoordinateLimit, kCoordinateLimit);
  top = std::clamp(top, -kCoordinateLimit, kCoordinateLimit);
  rowHeight = std::clamp(rowHeight, std::int32_t{0}, kCoordinateLimit);

  std::vector<std::string> names = RegistryPortNames();
  SortPortNames(names);
  PortNames = ListedPortNames(names, ExtraPort);
  // After sorting and adding the extra entry, only the first kMaxPorts names in display order are
  // kept.
  if (PortNames.size() > static_cast<std::size_t>(kMaxPorts))
    PortNames.resize(static_cast<std::size_t>(kMaxPorts));
  PortCount = static_cast<std::int32_t>(PortNames.size());
  const std::vector<std::string> captions = accel ? AccessKeyCaptions(PortNames) : PortNames;

  // The old buttons go with their holder.
  PortButtons.clear();
  // takeWidget releases the old holder, so deleting it destroys all of its buttons. PortButtons
  // was emptied first so that it never points at destroyed buttons.
  delete takeWidget();
  // The old selection named an entry of the previous list.
  ctx_.SelectedPort.clear();

  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("PortHolder"));
  PortButtons.reserve(PortNames.size() + 1);
  for (std::int32_t i = 0; i <= PortCount; ++i) {
    auto* button = new QRadioButton(holder);
    const auto at = static_cast<std::size_t>(i);
    if (i == 0)
      button->setText(accel ? QStringLiteral("&none") : QStringLiteral("non&e"));
    else
      button->setText(AnsiToQString(at - 1 < captions.size() ? captions[at - 1] : PortNames[at - 1]));
    // With the defaults, button 0 sits at y 8 and button 3 at 3 * 18 + 8 = 62.
    button->setGeometry(left, i * (rowHeight + 1) + top, kButtonWidth, rowHeight);
    connect(button, &QRadioButton::clicked, this, [this] { PortClick(); });
    PortButtons.push_back(button);
  }
  // The minimum size drives the scroll bars; with the defaults and 2 ports, the height is 2 * 18 +
  // 8 + 17 + 8 = 69.
  holder->setMinimumSize(std::max(0, left + kButtonWidth),
                         std::max(0, PortCount * (rowHeight + 1) + top + rowHeight + kScrollMargin));
  setWidget(holder);
  // CheckNone runs PortClick, so SelectedPort stays empty and OnPortClick is called.
  CheckNone();
}

void TPortPanel::PortClick() {
  ctx_.SelectedPort.clear();
  for (std::int32_t i = 1; i <= PortCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // Radio buttons sharing the holder are exclusive, so at most one port name is taken.
    if (at < PortButtons.size() && PortButtons[at]->isChecked()) ctx_.SelectedPort = PortNames[at - 1];
  }
  if (OnPortClick) OnPortClick();
}

void TPortPanel::CheckAvail(bool skipProbe) {
  if (PortButtons.empty()) return;
  PortButtons.front()->setEnabled(true);
  for (std::int32_t i = 1; i <= PortCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (at >= PortButtons.size()) break;
    const std::string& name = PortNames[at - 1];
    // The extra entry is never opened; with skipProbe set, every port is enabled unopened.
    if (skipProbe || (!ExtraPort.empty() && ExtraPort == name)) {
      PortButtons[at]->setEnabled(true);
      continue;
    }
    // The link is closed before and after each open, with a settle delay after each step, so every
    // probe starts from a closed link.
    link_.RSdone();
    PortButtons[at]->setEnabled(link_.RSopen(name, kProbeBps, kProbeParity));
    SettleDelay();
    link_.RSdone();
    SettleDelay();
  }
  if (!skipProbe) {
    // A final close and settle after probing.
    link_.RSdone();
    SettleDelay();
  }
}

void TPortPanel::DisablePorts() {
  for (QRadioButton* button : PortButtons) button->setEnabled(false);
}

void TPortPanel::SettleDelay() { quillon::SettleDelay(pump_); }

void TPortPanel::CheckButton(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= PortButtons.size()) return;
  PortButtons[static_cast<std::size_t>(index)]->setChecked(true);
  PortClick();
}

std::int32_t TPortPanel::CheckedIndex() const {
  for (std::size_t i = 0; i < PortButtons.size(); ++i)
    if (PortButtons[i]->isChecked()) return static_cast<std::int32_t>(i);
  // When no button is checked, the result is 0, the same as for "none".
  return 0;
}

std::int32_t TPortPanel::IndexOfCaption(const QString& caption) const {
  for (std::size_t i = 0; i < PortButtons.size(); ++i)
    if (PortButtons[i]->text() == caption) return static_cast<std::int32_t>(i);
  return -1;
}

}  // namespace quillon
