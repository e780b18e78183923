// SPDX-License-Identifier: Apache-2.0
#include "cardsim/VirtualCard.h"

#include <algorithm>
#include <cstddef>

#include "cardsim/Tlv.h"

namespace cardsim {
namespace {

// Plays a card from an image held in memory. transmitInto() counts the command and lets the fault
// script mute or replace the answer; otherwise execute() parses the unit and dispatches on its
// instruction byte. The application must be selected before a file, and a file before reading.
// deliver() sends response data at once or, when no Le reaches the card, parks them in
// pendingData_ for a GET RESPONSE that has to come next.
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kNoPendingData = 0x6985;
constexpr uint16_t kNoCurrentFile = 0x6986;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kNotFound = 0x6A82;
constexpr uint16_t kWrongParameters = 0x6A86;
constexpr uint16_t kOffsetOutside = 0x6B00;
constexpr uint16_t kUnknownInstruction = 0x6D00;
constexpr uint16_t kUnknownClass = 0x6E00;
constexpr uint16_t kMoreData = 0x6100;
constexpr uint16_t kWrongLe = 0x6C00;

// What a short Le or a T=0 procedure byte can announce.
constexpr size_t kShortRoom = 256;

void appendStatus(ByteVector& answer, uint16_t statusWord) {
  answer.push_back(static_cast<uint8_t>(statusWord >> 8));
  answer.push_back(static_cast<uint8_t>(statusWord & 0xFF));
}

// Drops whatever the answer held, so data still needed must be moved out first, as deliver() does.
void statusOnly(ByteVector& answer, uint16_t statusWord) {
  answer.clear();
  appendStatus(answer, statusWord);
}

// The data field of a command unit, read in place.
struct DataField {
  const uint8_t* bytes = nullptr;
  size_t count = 0;

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  uint8_t operator[](size_t index) const { return bytes[index]; }
  bool operator!=(const ByteVector& other) const {
    return count != other.size() || !std::equal(bytes, bytes + count, other.begin());
  }
};

// SW2 of 61xx and 6Cxx: the count, 00 standing for 256.
uint16_t countByte(size_t count) { return static_cast<uint16_t>(std::min(count, kShortRoom) & 0xFF); }

// Must agree with what appendChunkLength() writes, or chunkFor() would pick chunks that do not fit
// the room.
size_t chunkLengthSize(LengthForm form, size_t count) {
  switch (form) {
    case LengthForm::OneByte: return 1;
    case LengthForm::TwoByte: return 2;
    case LengthForm::Minimal: break;
  }
  return tlv::lengthFieldSize(count);
}

// For 16 bytes TwoByte writes 81 10, the other forms 10. Outside Minimal the count must fit one
// byte, which chunkFor() ensures.
void appendChunkLength(ByteVector& out, LengthForm form, size_t count) {
  if (form == LengthForm::TwoByte) out.push_back(0x81);
  if (form == LengthForm::Minimal) {
    tlv::appendLength(out, count);
  } else {
    out.push_back(static_cast<uint8_t>(count));
  }
}

}  // namespace

// Valid while the unit it was parsed from is.
struct VirtualCard::Command {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  DataField data;
  size_t ne = 0;  // 0: no Le field

  // Short and extended forms; nullopt when the length fields do not match the unit's size.
  static std::optional<Command> parse(const ByteVector& unit) {
    if (unit.size() < 4) return std::nullopt;
    Command command;
    command.cla = unit[0];
    command.ins = unit[1];
    command.p1 = unit[2];
    command.p2 = unit[3];
    const uint8_t* body = unit.data() + 4;
    size_t size = unit.size() - 4;
    if (size == 0) return command;
    // A lone 00 is a short Le of 256, whereas 00 01 00 is an extended Le with the same meaning.
    bool extended = body[0] == 0 && size >= 3;
    size_t lcSize = extended ? 3 : 1;
    size_t leSize = extended ? 2 : 1;
    auto le = [&](const uint8_t* field) {
      size_t value = extended ? (field[0] << 8 | field[1]) : field[0];
      return value ? value : (extended ? 65536 : 256);
    };
    if (size == leSize + (extended ? 1 : 0)) {
      command.ne = le(body + size - leSize);
      return command;
    }
    size_t lc = extended ? (body[1] << 8 | body[2]) : body[0];
    if (lc == 0) return std::nullopt;
    // What follows the data must be nothing or exactly one Le: 02 D0 01 has none, 02 D0 01 00 has
    // a Le of 256.
    if (size != lcSize + lc && size != lcSize + lc + leSize) return std::nullopt;
    command.data = {body + lcSize, lc};
    if (size == lcSize + lc + leSize) command.ne = le(body + lcSize + lc);
    return command;
  }

  // T=0 carries no Le behind command data; such data are announced with 61xx instead.
  bool leTravels(Protocol protocol) const { return ne > 0 && !(protocol == kT0 && !data.empty()); }
};

// The script is read from the member because the parameter has been moved from by then.
VirtualCard::VirtualCard(CardImage image) : image_(std::move(image)) { setScript(image_.faults); }

// Script, log and command count survive, so scripted faults keep counting across a reset.
// pendingData_ may keep old bytes, as pending_ alone decides whether they can be fetched.
void VirtualCard::reset() {
  applicationSelected_ = false;
  currentFile_.reset();
  pending_ = false;
}

// Numbers in the new script count from this call, the next command being 1. A removal at 0 takes
// the card out before any command. A card already out stays out until reinsert().
void VirtualCard::setScript(FaultScript script) {
  script_ = std::move(script);
  log_.clear();
  commandCount_ = 0;
  if (script_.removal() == 0) removed_ = true;
}

void VirtualCard::reinsert() {
  removed_ = false;
  reset();
}

ByteVector VirtualCard::transmit(const ByteVector& command, Protocol protocol) {
  ByteVector answer;
  transmitInto(command, protocol, answer);
  return answer;
}

void VirtualCard::transmitInto(const ByteVector& command, Protocol protocol, ByteVector& answer) {
  if (logging_) log_.push_back(command);
  const int32_t number = ++commandCount_;
  answer.clear();
  if (!removed_ && !script_.mutedFrom(number)) {
    // A scripted answer bypasses execute(), so selection and waiting data stay as they were.
    if (const ByteVector* scripted = script_.answerFor(number)) {
      answer.assign(scripted->begin(), scripted->end());
    } else {
      execute(command, protocol, answer);
    }
  }
  // Tested after the answer is made, so the command with this number is still answered and the
  // following one gets nothing.
  if (script_.removal() == number) removed_ = true;
}

void VirtualCard::execute(const ByteVector& unit, Protocol protocol, ByteVector& answer) {
  // Response data wait for the very next command only.
  const bool pending = pending_;
  // Cleared before parsing, so even a malformed command loses the waiting data.
  pending_ = false;
  std::optional<Command> command = Command::parse(unit);
  if (!command) return statusOnly(answer, kWrongLength);
  if (command->cla != 0x00) return statusOnly(answer, kUnknownClass);
  switch (command->ins) {
    case 0xA4: return select(*command, protocol, answer);
    case 0xB1: return readBinary(*command, protocol, answer);
    case 0xC0: return getResponse(*command, protocol, pending, answer);
    default: return statusOnly(answer, kUnknownInstruction);
  }
}

void VirtualCard::select(const Command& command, Protocol protocol, ByteVector& answer) {
  if (command.data.empty()) return statusOnly(answer, kWrongLength);
  if (command.p1 == 0x04) {
    if (command.p2 != 0x00 && command.p2 != 0x04 && command.p2 != 0x0C) {
      return statusOnly(answer, kWrongParameters);
    }
    // A mismatch returns before any state changes, leaving an earlier selection in force.
    if (command.data != image_.aid) return statusOnly(answer, kNotFound);
    applicationSelected_ = true;
    currentFile_.reset();
    return statusOnly(answer, kOk);
  }
  if (command.p1 != 0x02 || (command.p2 != 0x04 && command.p2 != 0x0C)) {
    return statusOnly(answer, kWrongParameters);
  }
  if (command.data.size() != 2) return statusOnly(answer, kWrongLength);
  const auto fileId = static_cast<uint16_t>(command.data[0] << 8 | command.data[1]);
  auto file = image_.files.find(fileId);
  if (!applicationSelected_ || file == image_.files.end()) return statusOnly(answer, kNotFound);
  // Set before deliver() runs, so the file stays current even when the answer is a 6Cxx status.
  currentFile_ = fileId;
  if (command.p2 == 0x0C) return statusOnly(answer, kOk);
  const CardFile& entry = file->second;
  if (entry.fcp) {
    answer.assign(entry.fcp->begin(), entry.fcp->end());
  } else {
    answer = defaultFcp(fileId, entry.content.size());
  }
  deliver(command, protocol, answer);
}

void VirtualCard::readBinary(const Command& command, Protocol protocol, ByteVector& answer) {
  if (command.data.size() != 4) return statusOnly(answer, kWrongLength);
  if (command.p1 != 0 || command.p2 != 0) return statusOnly(answer, kWrongParameters);
  if (!currentFile_) return statusOnly(answer, kNoCurrentFile);
  // The data field is an offset object, tag 54 with two bytes: 54 02 01 00 reads from offset 256.
  if (command.data[0] != 0x54 || command.data[1] != 0x02) return statusOnly(answer, kWrongData);
  const size_t offset = command.data[2] << 8 | command.data[3];
  const ByteVector& content = image_.files.at(*currentFile_).content;
  // An offset equal to the size is accepted and yields an object with an empty value.
  if (offset > content.size()) return statusOnly(answer, kOffsetOutside);
  const size_t count =
      chunkFor(command.leTravels(protocol) ? command.ne : kShortRoom, content.size() - offset);
  answer.clear();
  answer.push_back(0x53);
  appendChunkLength(answer, image_.chunkLengthForm, count);
  answer.insert(answer.end(), content.begin() + offset, content.begin() + offset + count);
  deliver(command, protocol, answer);
}

void VirtualCard::getResponse(const Command& command, Protocol protocol, bool pending,
                              ByteVector& answer) {
  // parse() has turned a Le of 00 into 256 or 65536, so zero here means the field was absent.
  if (!command.data.empty() || command.ne == 0) return statusOnly(answer, kWrongLength);
  if (command.p1 != 0 || command.p2 != 0) return statusOnly(answer, kWrongParameters);
  if (!pending) return statusOnly(answer, kNoPendingData);
  const size_t available = std::min(pendingData_.size(), kShortRoom);
  // T=0 transfers exactly Le bytes; T=1 takes any Le that leaves room.
  const bool fits = protocol == kT0 ? command.ne == available : command.ne >= available;
  if (!fits) {
    // Keeps the data for a repeat with the right Le: under T=0, 20 waiting bytes asked for with Le
    // 00 give 6C14.
    pending_ = true;
    return statusOnly(answer, kWrongLe | countByte(available));
  }
  const auto taken = pendingData_.begin() + static_cast<std::ptrdiff_t>(available);
  answer.assign(pendingData_.begin(), taken);
  pendingData_.erase(pendingData_.begin(), taken);
  pending_ = !pendingData_.empty();
  // With 300 bytes waiting, the first call hands out 256 and ends in 612C for the other 44.
  appendStatus(answer, pending_ ? kMoreData | countByte(pendingData_.size()) : kOk);
}

void VirtualCard::deliver(const Command& command, Protocol protocol, ByteVector& answer) {
  if (!command.leTravels(protocol)) {
    const uint16_t announced = kMoreData | countByte(answer.size());
    // The swap parks the data without copying them. The announced count has to be taken before it,
    // while answer still holds them.
    pendingData_.swap(answer);
    pending_ = true;
    return statusOnly(answer, announced);
  }
  // Here the data are dropped, not parked, so the reader has to repeat the whole command with the
  // announced Le.
  if (answer.size() > command.ne) return statusOnly(answer, kWrongLe | countByte(answer.size()));
  appendStatus(answer, kOk);
}

// Picks the largest count whose complete object, tag and length field included, fits the room.
// With room 256, the minimal form and enough content, it starts at 254, finds 1 + 2 + 254 too long
// and settles on 253. A room below 2 gives 0 instead of an unsigned underflow.
size_t VirtualCard::chunkFor(size_t room, size_t left) const {
  size_t count = std::min(left, room >= 2 ? room - 2 : 0);
  if (image_.chunkSize > 0) count = std::min(count, static_cast<size_t>(image_.chunkSize));
  if (image_.chunkLengthForm != LengthForm::Minimal) count = std::min<size_t>(count, 255);
  while (count > 0 && 1 + chunkLengthSize(image_.chunkLengthForm, count) + count > room) --count;
  return count;
}

}  // namespace cardsim
