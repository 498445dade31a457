// The options of quillon-sim's module-bus mode (--bus): the bus, its modules and its draws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <initializer_list>

#include "sim/bus_line.h"

namespace quillon::sim {

// A whole number from 0 to max, decimal or 0x-prefixed hexadecimal; nothing else (the
// numbers of every serving mode's options).
std::optional<std::uint64_t> OptionNumber(std::string_view text, std::uint64_t max);

// The option at args[i] of a serving mode's command line, one of known: its name, and its
// value given as "--name=value" or as the next argument (i then moves on to it). False with
// the reason in error for an option the mode does not know or one without its value.
bool TakeModeOption(const std::vector<std::string>& args, std::size_t& i, std::initializer_list<std::string_view> known,
                    std::string_view mode, std::string_view& name, std::string_view& value, std::string& error);

// True when the command line asks for a module bus (it names --bus).
bool AsksForBus(const std::vector<std::string_view>& args);

// Reads the bus options (--bus, --module, --reply-delay-us, --seed) into setup; false with a
// message in error for a bad or unknown option. "--name value" and "--name=value" both work.
bool ParseBusOptions(const std::vector<std::string>& args, BusLineSetup& setup, std::string& error);

// One module: ADDR:TYPE followed by any of :version=d.dd, :lang=N, :isp, :kind=1|2,
// :miss=N,N,.., :miss-rate=R, :never-complete, :stuck=OFFSET, and last :firmware=FILE. False with a message.
bool ParseModuleOption(std::string_view text, BusModuleSetup& module, std::string& error);

// The usage text of the bus mode.
std::string BusOptionsUsage();

}  // namespace quillon::sim
