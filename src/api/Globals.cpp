#include "api/Globals.h"

namespace api {

bool started = false;
bool cardRead = false;
Reader* selectedReader = nullptr;

}  // namespace api
