// SPDX-License-Identifier: Apache-2.0
#include "api/Globals.h"

namespace api {

bool started = false;
bool cardRead = false;
Reader* selectedReader = nullptr;

// Definition order is construction order: the reader list first, then the records.
ReaderList readerList;
::FileD001Record FileD001Record;
::FileD011Record FileD011Record;
::FileD021Record FileD021Record;
::FileD031Record FileD031Record;

}  // namespace api
