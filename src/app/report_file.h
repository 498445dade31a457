// The report a jig reads after a run (--report FILE): one JSON object in UTF-8, written when a
// run ends and, when the program ends without having made a run (no firmware, a signal before
// the run), once at its end. FILE is the name given on the command line, used as it is (made
// absolute against the folder the program was started in; nothing in it is expanded). An
// earlier program's report at FILE is removed at start-up, and each report is written to a
// temporary file beside FILE and renamed over it once complete and on disk: so FILE is either
// absent or one whole report of this program, and a jig that finds none knows that no outcome
// was recorded. A report that cannot be written is said on standard error together with the
// run's outcome; the exit code stays the run's.
//
// Keys (stable: a key is never renamed, removed or given another meaning without raising
// report_format; new keys may be added):
//   report_format    1
//   program_version  the version the program shows in its title ("1.08")
//   run_made         true when a run ended; false when the program ended without one, and
//                    then only exit_code, exit_meaning and the signal keys say anything
//   device_type      the device type code the run ended with (0 = none)
//   device_name      its catalogue name ("" for none)
//   link             null, {"kind": "serial", "port": "COM7", "path": the device the port
//                    name leads to or null}, or {"kind": "usb", "vendor_id": n, "product_id":
//                    n, "product": "...", "serial_number": "..."}
//   firmware_before  version text ("2.01 2024-01-15") of the firmware the device held when
//                    it was first identified in the run; null when it was not identified,
//                    its firmware says nothing about itself, or for a bus run
//   firmware_file    version text of the firmware the device was compared with; null as above
//   firmware_after   the device's firmware after the run: the written one when updated, the
//                    held one when it was already the same; null otherwise (not known)
//   serial_number    the serial number read from the device (after a write, as read back);
//                    null when none was read or the device's was invalid
//   stages           the status board's lines in order: [{"title": "Erasing", "status": "ok",
//                    "duration_ms": 812}, ...]; status is the line's result word or last
//                    percentage ("" when none); duration_ms runs to the start of the next line
//   stages_left_out  earliest stages left out of a very long run (at most 2000 are kept)
//   bus_run          true for a run over the modules of a module bus
//   modules          one entry per module checked in a bus run ([] otherwise): {"address": n,
//                    "type": n, "name": "...", "version": "...", "result": 0/4/5/6,
//                    "outcome": "updated", "the same" or "error, not updated"}
//   exit_code        the outcome as the program's exit status (the exit code's low byte)
//   exit_meaning     its meaning, in the words of --help
//   preset_letter    the option-register preset letter of an exit code 5 or 6 ("W"), or null
//   stopped          the run ended early: Stop, a signal or a lost port
//   interrupted      a signal ended the run (or the program before its run)
//   signal           "SIGTERM", "SIGINT" or "SIGHUP", or null
//   duration_ms      length of the run
#pragma once

#include <QByteArray>
#include <string>

#include "core/run_report.h"

namespace quillon {

// The report of record as a JSON document. exitCode and signal are the program's at the time
// of writing (they are the run's when a run ended).
QByteArray RunReportJson(const RunReportRecord& record, const std::string& programVersion, std::uint32_t exitCode,
                         int signal);

// The device a port name leads to: the ports folder's link target, or the machine's device;
// empty when the name leads nowhere.
std::string PortDevicePath(const std::string& port);

// Writes document to path through a temporary file in the same folder, flushed to disk and
// renamed over path; nothing is left behind when that fails. Empty on success, else why not.
std::string WriteReportFile(const std::string& path, const QByteArray& document);

// Removes what an earlier program left at path (a folder is left alone). Empty when nothing
// is there any more, else why not.
std::string RemoveEarlierReport(const std::string& path);

}  // namespace quillon
