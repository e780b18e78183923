// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace stacktest {

constexpr char kT1Atr[] = "3B 81 01 00 80";
constexpr char kT0Atr[] = "3B 02 14 50";

// Writes a copy of a sample image (samples/NAME) with the given ATR and protocol ("T=0" or
// "T=1") to directory/fileName and returns its path.
std::string writeImage(const std::string& directory, const std::string& fileName,
                       const std::string& atr, const std::string& protocol,
                       const std::string& sample = "full.json");

}  // namespace stacktest
