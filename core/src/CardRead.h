// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one read of a card that every face uses (interface used by other faces: ekestrel-read,
// the watch, ekestrel-bridge, and through the C interface the Python package).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eKestrelAPI.h"
#include "eKestrelVerify.h"

namespace ekcore {

using Json = nlohmann::ordered_json;

// A read or list that failed has status != 0, the step that failed in action and the error
// object in json; a read that worked has status 0, action "" and the card's JSON.
struct ReadOutcome {
  int32_t status = 0;
  std::string action;
  Json json;
  std::string reader;  // the reader that was used, "" when none was reached
};

// Reads the card in the reader that readerPrefix selects, or else in each reader in turn until
// one holds a card. verify: the verified read (see eKestrelCore.h). Starts eKestrelAPI when it
// is not running and leaves it started.
ReadOutcome readCard(const std::optional<std::string>& readerPrefix, bool verify,
                     const EkvTrust* trust);

// Reads the card in the reader of exactly this name (the watch's read of an arriving card).
ReadOutcome readCardIn(const std::string& readerName, bool verify, const EkvTrust* trust);

// The readers in list order ({"readers": [...]}), or the error object.
ReadOutcome listReaders();

struct ReaderEntry;
struct CardData;

// Starts eKestrelAPI if needed and lists its readers (the watch's choice of readers); 0 or the
// failing status, with the step in action.
int32_t listReaderEntries(std::vector<ReaderEntry>& readers, std::string& action);

// The plain read of the card in the reader of this name into its three structures, for the
// watch; 0 or the failing status, with the step in action.
int32_t readCardDataIn(const std::string& readerName, CardData& card, std::string& action);

// sdReadRegistration of one triple in the reader chosen as readCard chooses it; on success the
// JSON is {"reader": ...}.
ReadOutcome readRegistration(const std::optional<std::string>& readerPrefix, int32_t type,
                             RawRegistration& record);

// {"error": {...}} for a failed step.
Json errorJson(int32_t status, const std::string& action);

// The text the programs print for a JSON of readCard or listReaders; for an error object the
// line "ACTION: NAME (CODE): TEXT"; for one triple of "authenticity" its report line. Throws
// std::invalid_argument for any other JSON.
std::string renderText(const Json& json);

// The JSON as the programs print it: indented (a single read) or on one line (the watch).
std::string renderJson(const Json& json, bool oneLine = false);

// The field tables (ekcDescribeFields).
Json fieldTables();

// The exit status (EKC_EXIT_) of a JSON of readCard.
int exitStatus(const Json& json);

}  // namespace ekcore
