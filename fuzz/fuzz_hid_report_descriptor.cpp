// Feeds arbitrary bytes as a HID report descriptor and traps when the output report length
// cannot be right: a report without its ID byte and a data byte, or a descriptor cut short by
// one byte that yields a longer report than the whole (items only ever add to a report). Reads
// past the input are caught by the sanitizers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/hid_report_descriptor.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> descriptor(data, size);
  const quillon::HidReportLengths whole = quillon::ReadHidReportLengths(descriptor);
  // An output report always has its ID byte besides at least one data byte.
  Require(whole.Output == 0 || whole.Output >= 2);
  // Cutting the tail off never makes an output report longer: items are only ever added.
  if (size > 0) {
    const quillon::HidReportLengths cut = quillon::ReadHidReportLengths(descriptor.first(size - 1));
    Require(cut.Output <= whole.Output);
  }
  return 0;
}
