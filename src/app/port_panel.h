// The port chooser: a scrolling panel with one radio button per serial port known to the
// system, plus a "none" button, and the availability probe that shows ports another program
// holds as disabled. The chosen port is kept in the context's SelectedPort.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QScrollArea>
#include <QString>

class QRadioButton;

namespace quillon {

struct Context;
class EventPump;
class SerialLink;

class TPortPanel : public QScrollArea {
  Q_OBJECT

 public:
  // The most ports the panel lists.
  static constexpr std::int32_t kMaxPorts = 255;

  TPortPanel(Context& ctx, SerialLink& link, EventPump& pump, QWidget* parent = nullptr);

  // Index 0 is the "none" button; index i (1..PortCount) is the button of port i.
  std::vector<QRadioButton*> PortButtons;
  // Number of listed ports, 0..255.
  std::int32_t PortCount = 0;
  // An entry listed after the system's ports ("&USB" for a device that can be reached both
  // over USB and a COM port); empty = none.
  std::string ExtraPort;
  // The listed names in display order: PortNames[i - 1] is the name of button i.
  std::vector<std::string> PortNames;
  // Called by PortClick after SelectedPort has been updated.
  std::function<void()> OnPortClick;

  // Rebuilds the list and its buttons from the ports the system knows. With left, top and
  // rowHeight all 0 the panel takes its default size of 98 x 124 and the buttons start at
  // 8,8 with rows 17 pixels high; otherwise the panel keeps its size. Button i sits at
  // top i * (rowHeight + 1) + top. With accel the captions carry access keys. SelectedPort
  // becomes empty and "none" is checked. The link must be closed.
  void ListPorts(std::int32_t left, std::int32_t top, bool accel, std::int32_t rowHeight);
  // Click handler of every button: SelectedPort becomes the name of the checked port (empty
  // for "none"), then OnPortClick runs.
  void PortClick();
  // Enables "none" and each port button; unless skipProbe, a port's button is enabled only
  // when the port can be opened. The extra entry is never opened. Leaves the link closed.
  void CheckAvail(bool skipProbe);
  // Disables every button, "none" included.
  void DisablePorts();
  // Lets the system settle after a port was opened or closed (about 24 ms), processing
  // window messages meanwhile.
  void SettleDelay();

  // Checks button index (0 = "none") as a click would: PortClick runs. Out-of-range indexes
  // are ignored.
  void CheckButton(std::int32_t index);
  void CheckNone() { CheckButton(0); }
  // Index of the checked button; 0 when none is checked.
  std::int32_t CheckedIndex() const;
  // Index of the first button whose caption is caption; -1 when there is none.
  std::int32_t IndexOfCaption(const QString& caption) const;

 private:
  Context& ctx_;
  SerialLink& link_;
  EventPump& pump_;
};

}  // namespace quillon
