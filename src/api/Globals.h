// SPDX-License-Identifier: Apache-2.0
#pragma once

// The library's process-wide state. The host calls from one thread at a time; a host that does
// not is serialised by the lock every export holds (api/Guard.h), so nothing here needs a guard
// of its own. The objects are constructed when the library is loaded, in the order they are
// defined in Globals.cpp, and destroyed in the reverse order when it is unloaded.

#include "card/RegistrationRecords.h"
#include "reader/ReaderList.h"

class Reader;

namespace api {

extern bool started;
extern bool cardRead;
extern Reader* selectedReader;

extern ReaderList readerList;
extern ::FileD001Record FileD001Record;
extern ::FileD011Record FileD011Record;
extern ::FileD021Record FileD021Record;
extern ::FileD031Record FileD031Record;

}  // namespace api
