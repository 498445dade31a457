// Every device-type predicate answers for every type code 0..65535 (and the framing type
// 30199) exactly as recorded in type_answers.txt, which was taken from the predicates where
// they stood before they were gathered here. A set written differently, a range dropped or
// two sets merged that were not the same shows as a changed line.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/context.h"
#include "devices/entry_families.h"
#include "devices/firmware_types.h"
#include "devices/frame_families.h"
#include "devices/hid_types.h"
#include "devices/link_offers.h"
#include "devices/stage_types.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "run/run_checks.h"

#ifndef QUILLON_SOURCE_DIR
#error QUILLON_SOURCE_DIR must name the source tree
#endif

namespace quillon {
namespace {

using Answer = std::function<std::string(std::uint16_t)>;

// Answers are compared as text, so a predicate's true and false become "1" and "0". Runs then
// drops "0" and writes "1" as a bare code.
std::string Bool(bool b) { return b ? "1" : "0"; }

// The answers of one predicate as runs of equal answers: "5 7-9 12=2.03"; a false answer is
// left out and a true one written without "=1". The answer for 30199 follows after "|".
std::string Runs(const Answer& answer) {
  std::string out;
  // t is 32-bit so that t = end + 1 can reach 0x10000 after the last run and end the outer loop; a
  // 16-bit counter would wrap to 0 and never stop.
  std::uint32_t t = 0;
  std::string value = answer(0);
  // Each pass covers one run that starts at t with the answer already held in value.
  while (t <= 0xFFFF) {
    std::uint32_t end = t;
    std::string next;
    // The run grows while the next code gives the same answer, and stops at 0xFFFF. For example,
    // answers "0","1","1","0" for codes 0..3 give runs 0, 1-2 and 3-onward.
    while (end < 0xFFFF) {
      next = answer(static_cast<std::uint16_t>(end + 1));
      if (next != value) break;
      ++end;
    }
    // Runs of "0" are left out, so a predicate true for codes 1 and 2 only gives " 1-2
    // |30199=...".
    if (value != "0") {
      out += ' ' + std::to_string(t) + (end != t ? '-' + std::to_string(end) : std::string{});
      if (value != "1") out += '=' + value;
    }
    // next already holds the answer for end + 1, so it becomes the next run's value and each code
    // is asked only once. After the run that ends at 0xFFFF, t passes the limit and next is no
    // longer read.
    t = end + 1;
    value = next;
  }
  // The answer for kDirect199Framing is written again after "|" even though that code also lies
  // inside the runs above.
  return out + " |30199=" + answer(kDirect199Framing);
}

// None shows as '-'. Other families get letters counted from FrameFamily::A, so A is 'A' and the
// enumerator two after A is 'C'.
char FamilyLetter(FrameFamily f) {
  return f == FrameFamily::None ? '-' : static_cast<char>('A' + (static_cast<int>(f) - static_cast<int>(FrameFamily::A)));
}

// A program record that carries a firmware of one type; the presence flags are set as the
// loader sets them.
struct Record {
  // Each Record makes its own Context on the heap. Because the unique_ptr makes Record move-only,
  // it is shared below through shared_ptr, so the lambdas that capture it can be copied as
  // std::function requires.
  std::unique_ptr<Context> ctx = std::make_unique<Context>();
  void Present(std::uint16_t type) {
    if (HasPresentFlag(type)) ctx->PresentTypes.Set(type);
  }
};

// Builds the name-to-answer table that the test matches against the recorded file; each key must
// equal a name at the start of a line in that file.
std::map<std::string, Answer> Predicates() {
  std::map<std::string, Answer> p;
  // plain wraps a bool predicate taking only the type code, turning its result into "1"/"0".
  auto plain = [&p](const std::string& name, bool (*f)(std::uint16_t)) {
    p[name] = [f](std::uint16_t t) { return Bool(f(t)); };
  };
  // Framing is asked with RS-485 offered and unchecked. An answer equal to the type counts as "0";
  // otherwise the new framing number is written, so type 199 shows as "199=30199".
  p["FramingTypeUnchecked"] = [](std::uint16_t t) {
    const std::uint16_t f = FramingType(t, false, true);
    return f == t ? std::string("0") : std::to_string(f);
  };
  // With RS-485 checked, type 199 keeps its own framing, so its answer is "0" here.
  p["FramingTypeChecked"] = [](std::uint16_t t) {
    const std::uint16_t f = FramingType(t, true, true);
    return f == t ? std::string("0") : std::to_string(f);
  };
  // Framing is passed equal to the type, so each code is asked as it frames itself.
  p["NoRestartOption"] = [](std::uint16_t t) { return Bool(NoRestartOption(t, t)); };
  p["RestartOffered"] = [](std::uint16_t t) { return Bool(RestartOffered(t, t)); };
  plain("SlowModeOffered", SlowModeOffered);
  plain("IsCrc32Family", IsCrc32Family);
  plain("DirectConnectionOffered", DirectConnectionOffered);
  plain("Meridan2ExpandersOffered", Meridan2ExpandersOffered);
  plain("PresentFlag", HasPresentFlag);
  plain("WritesToMemory", WritesToMemory);
  plain("VerifiedAfterWrite", VerifiedAfterWrite);
  // EntryProcedure::None is the false answer; any other procedure is written by its name, giving
  // runs such as "12=name".
  p["EntryProcedure"] = [](std::uint16_t t) {
    const EntryProcedure procedure = EntryProcedureOf(t);
    return procedure == EntryProcedure::None ? std::string("0") : std::string(EntryProcedureName(procedure));
  };
  // An empty floor counts as the false answer; any other floor is written as its text.
  p["RegionFloor"] = [](std::uint16_t t) {
    const std::string_view floor = RegionFloor(t);
    return floor.empty() ? std::string("0") : std::string(floor);
  };

  // Presence-flag questions, with the flags as a loaded program sets them.
  auto alone = std::make_shared<Record>();
  // All three presence questions share one Record. Each clears PresentTypes first, so an answer
  // never depends on the code asked before it.
  p["Rs485OfferedAlone"] = [alone](std::uint16_t t) {
    alone->ctx->PresentTypes = {};
    alone->Present(t);
    return Bool(Rs485Offered(alone->ctx->PresentTypes));
  };
  // For t = 199 the set holds only 199, because setting the same flag twice has no extra effect.
  p["Rs485OfferedBeside199"] = [alone](std::uint16_t t) {
    alone->ctx->PresentTypes = {};
    alone->Present(199);
    alone->Present(t);
    return Bool(Rs485Offered(alone->ctx->PresentTypes));
  };
  // HoldsFirmwareSet takes the whole Context, with only this one type marked present.
  p["HoldsFirmwareSet"] = [alone](std::uint16_t t) {
    alone->ctx->PresentTypes = {};
    alone->Present(t);
    return Bool(HoldsFirmwareSet(*alone->ctx));
  };

  // Link-dependent questions under each link setting of the port dialog.
  struct Setting {
    const char* suffix;
    int link;
    bool direct;
    bool present199;
    bool rs485;
  };
  // Five link settings: the defaults, LinkChoice 1, direct connection, 199 present with RS-485
  // off, and 199 present with RS-485 on. The first setting's empty suffix gives the bare predicate
  // names.
  for (const Setting s : {Setting{"", 0, false, false, false}, Setting{"Link1", 1, false, false, false},
                          Setting{"Direct", 0, true, false, false}, Setting{"Offered199", 0, false, true, false},
                          Setting{"Rs485", 0, false, true, true}}) {
    // Each setting has its own Record. Its link fields are set once here, and between calls only
    // FirmwareImage.DeviceType changes.
    auto record = std::make_shared<Record>();
    record->ctx->LinkChoice = s.link;
    record->ctx->Options.DirectConnection = s.direct;
    record->ctx->Options.UseRs485 = s.rs485;
    if (s.present199) record->Present(199);
    // with points the shared Context at the asked type and returns it, so the predicates below
    // read that type together with the setting's fixed link fields.
    auto with = [record](std::uint16_t t) -> Context& {
      record->ctx->FirmwareImage.DeviceType = t;
      return *record->ctx;
    };
    const std::string suffix = s.suffix;
    p["HidLinkActive" + suffix] = [with](std::uint16_t t) { return Bool(HidLinkActive(with(t))); };
    p["HidStreamMode" + suffix] = [with](std::uint16_t t) { return Bool(HidStreamMode(with(t))); };
    p["PlainLinkType" + suffix] = [with](std::uint16_t t) { return Bool(PlainLinkType(with(t))); };
    // The three letters are send, reply and command family, in that order.
    p["Families" + suffix] = [with](std::uint16_t t) {
      const Context& ctx = with(t);
      const std::string letters{FamilyLetter(SendFamily(ctx)), FamilyLetter(ReplyFamily(ctx)),
                                FamilyLetter(CommandFamily(ctx))};
      // "--G" counts as the false answer and is left out of the runs; every other combination is
      // written as its three letters.
      return letters == "--G" ? std::string("0") : letters;
    };
  }

  // Each pair gives the recorded name and the predicate that is asked under it with plain.
  for (const auto& [name, f] : std::initializer_list<std::pair<const char*, bool (*)(std::uint16_t)>>{
           {"PowerCycleFamily", PowerCycleFamily},
           {"StartingFamily", StartingFamily},
           {"SilentFamily", SilentFamily},
           {"IsFamilyC", IsFamilyC},
           {"IsFamilyE", IsFamilyE},
           {"AddressedReaderType", AddressedReaderType},
           {"BurstWakeType", BurstWakeType},
           {"BusAttachedType", BusAttachedType},
           {"CardAddressType", CardAddressType},
           {"DefaultSettingsGroup", DefaultSettingsGroup},
           {"DoubleTimeBaseType", DoubleTimeBaseType},
           {"EntryStringType", EntryStringType},
           {"FastSpeedStepType", FastSpeedStepType},
           {"HidStreamResetType", HidStreamResetType},
           {"HidFramePrefixType", HidFramePrefixType},
           {"HidSingleReportType", HidSingleReportType},
           {"UsbSelfDisconnectType", UsbSelfDisconnectType},
           {"UsbEndOfProgrammingType", UsbEndOfProgrammingType},
           {"UsbNetworkProductType", UsbNetworkProductType},
           {"UsbModuleProductType", UsbModuleProductType},
           {"JigRestartModeType", JigRestartModeType},
           {"KeepsHidDeviceType", KeepsHidDeviceType},
           {"KeepsStopDuringWriteType", KeepsStopDuringWriteType},
           {"KeyedExpanderType", KeyedExpanderType},
           {"LongBlankCheckType", LongBlankCheckType},
           {"NetworkCheckType", NetworkCheckType},
           {"NetworkModuleSetType", NetworkModuleSetType},
           {"NetworkModuleType", NetworkModuleType},
           {"NoClosingCommandType", NoClosingCommandType},
           {"NoEraseType", NoEraseType},
           {"NoFlashKeyType", NoFlashKeyType},
           {"NoPortReleaseType", NoPortReleaseType},
           {"NoReadyHandshakeType", NoReadyHandshakeType},
           {"NoSecondRestartType", NoSecondRestartType},
           {"NoStartRequestType", NoStartRequestType},
           {"OwnFirmwareDeviceType", OwnFirmwareDeviceType},
           {"OwnFirmwareModuleType", OwnFirmwareModuleType},
           {"PairWakeType", PairWakeType},
           {"PromptSyncType", PromptSyncType},
           {"RestartPauseType", RestartPauseType},
           {"RestartWithoutHandshakeType", RestartWithoutHandshakeType},
           {"SerialNumberGroup", SerialNumberGroup},
           {"ServiceFunction09Type", ServiceFunction09Type},
           {"SingleTimeBaseDescribedType", SingleTimeBaseDescribedType},
           {"SlowSyncType", SlowSyncType},
           {"SpeedStepF3Type", SpeedStepF3Type},
           {"StartsAtBlock24", StartsAtBlock24},
           {"Sync24Type", Sync24Type},
           {"TwoProcessorType", TwoProcessorType},
           {"TypeConflictCandidate", TypeConflictCandidate},
           {"WritesEveryBlockType", WritesEveryBlockType},
           {"ShowsScanOption", ShowsScanOption},
           {"OptionRegistersUncheckedType", OptionRegistersUncheckedType},
           {"SixByteOptionExemptType", SixByteOptionExemptType},
           {"ProtectionOnlyExemptType", ProtectionOnlyExemptType},
           {"UnscrambledLinkType", UnscrambledLinkType},
           {"ShortEraseWaitType", ShortEraseWaitType},
           {"ResetByteExpanderType", ResetByteExpanderType},
           {"IsExpanderType", IsExpanderType},
           {"UsbSerialReattachType", UsbSerialReattachType},
           {"ReattachingUsbSerialType", ReattachingUsbSerialType},
           {"NewerGenerationType", NewerGenerationType},
           {"ExpanderSetType", ExpanderSetType},
           {"FirmwareSetType", FirmwareSetType},
           {"SelfChosenFirmwareType", SelfChosenFirmwareType},
           {"SpeedStepF6Type", SpeedStepF6Type},
           {"NoTypeConflictType", NoTypeConflictType},
           {"ServiceFunctions11To15Type", ServiceFunctions11To15Type},
           {"ServiceFunction244Type", ServiceFunction244Type},
           {"ByteFrameEntryType", ByteFrameEntryType},
           {"TextRequestType", TextRequestType},
           {"Sync12At9600Type", Sync12At9600Type},
           {"DashedReadyType", DashedReadyType},
           {"RegionRegisterType", RegionRegisterType},
           {"TwoPartPanelType", TwoPartPanelType},
           {"ThreeHeaderBlockType", ThreeHeaderBlockType},
           {"RandomTagType", RandomTagType},
           {"SecondUnlockType", SecondUnlockType},
           {"TimedSyncType", TimedSyncType},
           {"IsFamilyA", IsFamilyA},
           {"IsFamilyB", IsFamilyB},
           {"IsFamilyD", IsFamilyD},
           {"IsFamilyF", IsFamilyF},
           {"IsFamilyH", IsFamilyH},
           {"RawReplyFraming", RawReplyFraming},
           {"UnframedCommandType", UnframedCommandType},
       })
    plain(name, f);
  return p;
}

TEST(DeviceTypes, EveryPredicateAnswersAsRecordedForEveryTypeCode) {
  // The file is opened from the source tree named by QUILLON_SOURCE_DIR, so the test does not
  // depend on the directory it runs in.
  std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/tests/devices/type_answers.txt");
  ASSERT_TRUE(in) << "type_answers.txt is missing";
  std::map<std::string, std::string> recorded;
  // Each non-empty line is "name:runs", split at its first colon. The value keeps its leading
  // space, which matches Runs, since every piece Runs writes begins with a space.
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    // The same name appearing twice fails at once, so no recorded line can silently replace
    // another.
    ASSERT_TRUE(recorded.emplace(line.substr(0, colon), line.substr(colon + 1)).second) << "twice: " << line;
  }
  const std::map<std::string, Answer> predicates = Predicates();
  for (const auto& [name, answer] : predicates) {
    const auto it = recorded.find(name);
    // A predicate with no recorded line fails but does not stop the others from being compared.
    if (it == recorded.end()) {
      ADD_FAILURE() << name << " has no recorded answers";
      continue;
    }
    // The whole run text must match, so one changed code or a changed answer for 30199 fails the
    // predicate named in the message.
    EXPECT_EQ(Runs(answer), it->second) << name;
  }
  // This checks the other direction: every recorded name must still be asked, so the file and the
  // table stay one to one.
  for (const auto& [name, runs] : recorded) EXPECT_TRUE(predicates.count(name)) << name << " is recorded but not asked";
}

}  // namespace
}  // namespace quillon
