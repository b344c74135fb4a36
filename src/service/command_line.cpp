#include "service/command_line.h"

namespace tarnwick::service {

int Main(int, char**) { return 0; }

}  // namespace tarnwick::service
