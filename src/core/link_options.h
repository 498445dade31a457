// The link options of the port dialog, as the programming run reads them.
#pragma once

namespace quillon {

// The states of the port dialog's option check boxes, read by the programming run while it
// lasts. They keep their values from one run to the next except where the dialog clears them.
struct LinkOptions {
  bool SlowMode = false;           // "&Slow mode": no speed-up after entry
  bool Restart = false;            // "&Restart": the device comes up in its boot loader
  bool UseRs485 = false;           // "Us&e RS-485": a type-199 device sits on the RS-485 bus
  bool DirectConnection = false;   // "&Direct connection": commands go out unframed
  bool Meridan2Expanders = false;  // "&MERIDAN 2 expanders": serve expander files instead
};

}  // namespace quillon
