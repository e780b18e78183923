// SPDX-License-Identifier: Apache-2.0
#include "reader/ReaderList.h"

#include <cstring>
#include <memory>

#include "platform/Pcsc.h"
#include "reader/NameRules.h"
#include "reader/PcscReader.h"

namespace {

constexpr uint32_t kNever = 0;

// The first rule whose text occurs in the name decides; a name that none knows is a contact
// reader.
const NameRule kReaderKinds[] = {
    {"id3 Semiconductors Contactless", kContactlessReaders, {}},
    {"id3 Semiconductors BIOTHENTIC", kContactReaders | kBiothenticReaders, {}},
    {"Smartware", kNever, {{"ePassChecker", kContactlessReaders}}},
    {"OMNIKEY",
     kNever,
     {{"5121", kContactReaders | kContactlessReaders},
      {"5x21 ", kContactReaders},
      {"5x21-CL", kContactlessReaders},
      {"3x21", kContactReaders}}},
    {"SCM Microsystems Inc. SDI010 Contactless Reader", kContactlessReaders, {}},
    {"SCM Microsystems Inc. SDI010 Smart Card Reader", kContactReaders, {}},
};

enum class ConnectOutcome { keepConnected, keepWithoutCard, discard };

ConnectOutcome outcomeOf(int32_t connectResult) {
  switch (connectResult) {
    case pcsc::kSuccess:
    case pcsc::kWarnResetCard:
      return ConnectOutcome::keepConnected;
    case pcsc::kWarnRemovedCard:
    case pcsc::kNoSmartcard:
    case pcsc::kWarnUnsupportedCard:
    case pcsc::kWarnUnresponsiveCard:
    case pcsc::kWarnUnpoweredCard:
      return ConnectOutcome::keepWithoutCard;
    default:
      return ConnectOutcome::discard;
  }
}

// Makes the reader that owns context; if that fails, the context is released here.
std::unique_ptr<PcscReader> makeReader(pcsc::Context context, const char* name, int32_t index) {
  try {
    return std::unique_ptr<PcscReader>(new PcscReader(context, name, index));
  } catch (...) {
    pcsc::releaseContext(context);
    throw;
  }
}

}  // namespace

void Readers::notify(int32_t, Reader*) {}

bool passesNameFilter(const char* name, uint32_t mask) {
  const uint32_t bothKinds = kContactReaders | kContactlessReaders;
  if ((mask & bothKinds) == bothKinds) return true;
  for (const NameRule& rule : kReaderKinds) {
    if (nameContains(name, rule.text)) return (refinedValue(rule, name) & mask) != 0;
  }
  return (mask & kContactReaders) != 0;
}

// Readers come from the multi-string the platform lists (names ended by a zero byte, the list by
// an empty name); a name without its zero byte inside the reported length ends the walk.
int32_t PcscReaderList::enumerate(uint32_t mask) {
  pcsc::ScopedContext listing;
  int32_t result = listing.establish();
  if (result != 0) return result;
  pcsc::AutoAllocated<char> names(listing.get());
  pcsc::Dword length = 0;
  result = pcsc::listReaders(listing.get(), names.receiver(), &length);
  if (result != 0) return result;

  int32_t counter = 0;
  const char* name = names.get();
  const char* end = name == nullptr ? name : name + length;
  while (name != nullptr && name < end && *name != '\0') {
    const char* terminator = static_cast<const char*>(std::memchr(name, 0, end - name));
    if (terminator == nullptr) break;
    if (passesNameFilter(name, mask)) addReader(name, &counter);
    name = terminator + 1;
  }
  return 0;
}

// counter numbers every name that got a context of its own, also when its reader is discarded.
void PcscReaderList::addReader(const char* name, int32_t* counter) {
  pcsc::Context context = 0;
  if (pcsc::establishContext(&context) != 0) return;
  pcsc::Handle card = 0;
  pcsc::Dword activeProtocol = 0;
  const int32_t connected = pcsc::connect(context, name, pcsc::kShareShared,
                                          pcsc::kProtocolT0 | pcsc::kProtocolT1, &card,
                                          &activeProtocol);
  const int32_t index = ++*counter;
  const ConnectOutcome outcome = outcomeOf(connected);
  std::unique_ptr<PcscReader> reader;
  try {
    reader = makeReader(context, name, index);
  } catch (...) {
    if (outcome == ConnectOutcome::keepConnected) pcsc::disconnect(card, pcsc::kLeaveCard);
    throw;
  }
  if (outcome == ConnectOutcome::discard) return;
  if (outcome == ConnectOutcome::keepConnected) reader->adoptConnection(card, activeProtocol);
  // If addLast throws, the reader is deleted on the way out and releases what it holds.
  if (addLast(reader.get())) reader.release();
}

ReaderList::~ReaderList() {
  if (listed_) {
    removeAll();
    listed_ = false;
  }
}

void ReaderList::notify(int32_t event, Reader* reader) {
  if (callback_ != nullptr) callback_(reader, event, userValue_);
}

int32_t ReaderList::enumerate(uint32_t mask) {
  if (listed_) return 0;
  if ((mask & (kContactReaders | kContactlessReaders)) != 0) PcscReaderList::enumerate(mask);
  if (count() == 0) return pcsc::kNoReadersAvailable;
  listed_ = true;
  return 0;
}

Reader* ReaderList::item(int32_t index) {
  if (index < 0 || index >= count()) return nullptr;
  return get(index);
}

Reader* ReaderList::findByName(const char* text) {
  for (int32_t i = 0; i < count(); ++i) {
    Reader* reader = get(i);
    if (reader->name().startsWith(text)) return reader;
  }
  return nullptr;
}
